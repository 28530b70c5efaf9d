// Bank import: choose a CSV file, check the detected columns, stage the rows,
// then post each pending row to a category (or ignore it). Also transfer
// candidates, saved column mappings and the sample data.
import { accountSelect } from '../lib/accounts.js';
import { get, post, withQuery, fileToBase64 } from '../lib/api.js';
import { money, moneyNode } from '../lib/format.js';
import { attempt, onAction } from '../lib/forms.js';
import { liveRegion, pager } from '../lib/lists.js';
import { h, input, field, select, messageArea, table, busy, screenHeader, card } from '../lib/ui.js';

const MAPPING_FIELDS = [
  ['date_col', 'Date column'],
  ['amount_col', 'Amount column (one signed amount)'],
  ['debit_col', 'Money-out column (if split)'],
  ['credit_col', 'Money-in column (if split)'],
  ['description_col', 'Description column'],
];
const PAGE = 50;

export async function render(root, ctx, { query }) {
  const msg = messageArea();
  root.append(
    screenHeader({ title: 'Bank import',
      intro: 'Download a statement from your bank as a CSV file, bring it in here, then tell Pellix what each transaction was.' }),
    msg);
  const [accounts, suggestMode] = await attempt(msg, Promise.all([get('/api/accounts'), get('/api/import/suggest-categories')])) || [];
  if (!accounts) return;
  const queue = queueCard(accounts, ctx, Math.max(0, Number(query.get('offset')) || 0), suggestMode);
  const mappings = mappingsCard();
  const transfers = transfersCard(queue);
  const refreshAll = async () => { await Promise.all([queue.reload(), mappings.reload(), transfers.reload()]); };
  root.append(uploadCard(ctx, refreshAll), queue, transfers, mappings);
  await refreshAll();
}

const rowsText = (n) => `${n} ${n === 1 ? 'row' : 'rows'}`;

function uploadCard(ctx, refreshAll) {
  const source = input({ name: 'source_name', value: ctx.settings.bank_name || '', placeholder: 'e.g. the bank name' });
  const file = h('input', { type: 'file', name: 'csv_file', accept: '.csv,text/csv' });
  const result = messageArea();
  const previewSlot = h('div');
  const sourceName = () => source.value.trim() || 'csv';
  let csvB64 = null;

  async function preview(mapping) {
    result.clear();
    if (!file.files.length) return;
    const p = await attempt(result, async () => {
      csvB64 = await fileToBase64(file.files[0]);
      return post('/api/import/preview', { csv_b64: csvB64, source_name: sourceName(), ...(mapping ? { mapping } : {}) });
    });
    if (p) drawPreview(p); else previewSlot.replaceChildren();
  }

  function drawPreview(p) {
    const selects = MAPPING_FIELDS.map(([key, label]) => {
      const sel = select([['', '(none)'], ...p.headers.map((x) => [x, x])], { name: key });
      sel.value = p.mapping[key] || '';
      return [key, sel, field(label, sel)];
    });
    const rows = p.preview_rows.map((r) => h('tr', {}, p.headers.map((x) => h('td', { text: r[x] ?? '' }))));
    const mapping = () => Object.fromEntries(selects.map(([key, sel]) => [key, sel.value || null]));
    for (const [, sel] of selects) sel.addEventListener('change', () => preview(mapping()));
    const importBtn = onAction(h('button', { type: 'button', class: 'primary', text: `Import ${rowsText(p.total_rows)}` }),
      { message: result, busyText: 'Importing…' }, async () => {
        const r = await post('/api/import/upload', { csv_b64: csvB64, source_name: sourceName(), mapping: mapping(), save_mapping: true });
        const parts = [`Imported ${r.inserted} of ${r.total_rows} rows (${r.inserted_money_in} money in, ${r.inserted_money_out} money out).`];
        if (r.skipped_duplicates) parts.push(`${r.skipped_duplicates} already imported, skipped.`);
        if (r.skipped_invalid) parts.push(`${r.skipped_invalid} could not be read.`);
        previewSlot.replaceChildren();
        file.value = '';
        await refreshAll();
        result.ok(parts.join(' '));
        if (r.errors && r.errors.length) result.append(h('ul', {}, r.errors.map((e) => h('li', { text: e }))));
      });
    previewSlot.replaceChildren(
      h('h3', { text: `Preview: ${rowsText(p.total_rows)}${p.preset_label ? ` · recognised as ${p.preset_label}` : ''}` }),
      h('p', { class: 'muted', text: 'Check which column holds what. Pellix guessed from the column names; change any that are wrong.' }),
      h('div', { class: 'grid' }, selects.map((x) => x[2])),
      table(p.headers, rows, { caption: 'First rows of the file' }),
      h('div', { class: 'actions' }, importBtn));
  }

  file.addEventListener('change', () => preview());
  const sampleBtn = onAction(h('button', { type: 'button', class: 'secondary', text: 'Load sample data' }),
    { message: result, busyText: 'Loading…' }, async () => {
      const r = await post('/api/import/load-sample', { roll_dates: true });
      await refreshAll();
      result.ok(`Sample data: imported ${r.inserted} rows${r.skipped_duplicates ? `, ${r.skipped_duplicates} already there` : ''}.`);
    });

  return card({ id: 'upload-title', title: 'Bring in a statement' },
    h('div', { class: 'grid' },
      field('Where is it from?', source, { hint: 'Pellix remembers the columns of each source.' }),
      field('CSV file', file)),
    result, previewSlot,
    h('p', { class: 'muted' }, 'Just looking around? ', sampleBtn));
}

function queueCard(accounts, ctx, offset, suggestMode) {
  const msg = messageArea();
  const banks = accounts.filter((a) => a.account_type === 'asset' && !/inventory|equipment|furniture/i.test(a.name));
  const bank = select(banks.map((a) => [a.name, a.display_name]), { name: 'bank_account_name' });
  if (banks.some((a) => a.name === 'Assets:Bank:Checking')) bank.value = 'Assets:Bank:Checking';
  // Suggestions (and so bulk acceptance) come by profile, or for a seller or
  // landlord once remembered vendors are switched on.
  const suggesting = ctx.profile() === 'contractor' || suggestMode.mode === 'always';
  const acceptBtn = suggesting
    ? onAction(h('button', { type: 'button', class: 'secondary', text: 'Accept all suggestions' }),
      { message: msg, busyText: 'Posting…' }, async () => {
        const res = await post('/api/import/accept-suggestions', { bank_account_name: bank.value });
        await body.reload();
        // `skipped` counts the rows the ledger refused, not those without a suggestion.
        const refused = res.skipped ? ` ${rowsText(res.skipped)} could not be posted: ${(res.errors || []).join('; ')}` : '';
        msg.ok(`Posted ${rowsText(res.posted)} with confident suggestions.${refused}`);
      })
    : null;
  // Rows ticked for one post to one category: id -> their description field.
  const picked = new Map();
  const groupCat = accountSelect(accounts, { placeholder: 'Choose a category…', attrs: { name: 'group_category' } });
  const groupBtn = onAction(h('button', { type: 'button', class: 'secondary', text: 'Post selected' }),
    { message: msg, busyText: 'Posting…' }, async () => {
      if (!picked.size) { msg.error('Select the rows to post first.'); return; }
      if (!groupCat.value) { msg.error('Choose a category first.'); return; }
      const label = groupCat.selectedOptions[0].textContent;
      let done = 0;
      const failed = [];
      for (const [id, desc] of picked) {
        try {
          await post(`/api/import/post/${id}`, { bank_account_name: bank.value, category_account_id: Number(groupCat.value),
            description: desc.value.trim() });
          done += 1;
        } catch (e) {
          failed.push(`“${desc.value.trim() || id}”: ${e.message}`);
        }
      }
      await body.reload();
      const posted = `Posted ${rowsText(done)} to ${label}.`;
      if (failed.length) msg.error(`${posted} Not posted: ${failed.join('; ')}`); else msg.ok(posted);
    });

  // Offered once a seller has posted the same vendor twice.
  const offer = h('div', { class: 'message info' },
    h('p', { text: 'You have posted this vendor twice. Pellix can suggest the category you used before for the next rows of the vendors you have posted.' }),
    onAction(h('button', { type: 'button', class: 'secondary small', text: 'Suggest categories from my vendors' }),
      { message: msg, busyText: 'Switching on…' }, async () => {
        await post('/api/import/suggest-categories', { mode: 'always' });
        ctx.navigate('import', [], { offset: offset || '' });
      }));
  offer.hidden = true;
  const body = liveRegion(msg, () => get(withQuery('/api/import/pending', { limit: PAGE, offset })), (page) => {
    if (!page.rows.length) return h('p', { class: 'empty', text: 'Nothing to review. Imported rows appear here until you post or ignore them.' });
    picked.clear();
    return [table(['Select', 'Date', 'Description', ['Amount', 'num'], 'Category', 'Actions'], page.rows.map(queueRow), { stack: true }),
      page.total > PAGE
        ? pager({ offset, size: PAGE, count: page.rows.length, total: page.total, noun: 'Rows', previous: '← Previous', next: 'Next →',
          go: (o) => ctx.navigate('import', [], { offset: o || '' }) })
        : h('p', { class: 'muted', text: `${rowsText(page.total)} to review.` })];
  });

  function queueRow(r) {
    const desc = input({ value: r.description || '', 'aria-label': `Description for ${r.external_date} ${money(r.amount_cents)}` });
    const pick = h('input', { type: 'checkbox', 'aria-label': `Select ${r.description || r.external_date} ${money(r.amount_cents)}` });
    pick.addEventListener('change', () => { if (pick.checked) picked.set(r.id, desc); else picked.delete(r.id); });
    const cat = accountSelect(accounts, { placeholder: 'Choose a category…', first: r.amount_cents > 0 ? 'Income' : 'Expenses',
      attrs: { 'aria-label': `Category for ${r.description || r.external_date} ${money(r.amount_cents)}` } });
    if (r.suggested_category_id) cat.value = String(r.suggested_category_id);
    const rowMsg = messageArea();
    const postBtn = onAction(h('button', { type: 'button', class: 'primary small', text: 'Post' }),
      { message: rowMsg, busyText: 'Posting…' }, async () => {
        msg.clear();
        const res = await post(`/api/import/post/${r.id}`, {
          bank_account_name: bank.value, category_account_id: Number(cat.value) || '', description: desc.value.trim(),
        });
        const next = nextRowId(r.id);
        await body.reload();
        msg.ok(`Posted “${res.transaction.description}” (${money(r.amount_cents)}) to ${res.category_label}.`);
        // Undo voids the entry, which puts the row back in this list.
        msg.append(' ', onAction(h('button', { type: 'button', class: 'secondary small', text: 'Undo' }),
          { message: msg, busyText: 'Undoing…' }, async () => {
            await post(`/api/journal/${res.transaction.id}/void`, { reason: 'Undone on the import screen' });
            await body.reload();
            msg.ok(`“${res.transaction.description}” is back in the list.`);
          }));
        if (res.offer_suggestions && suggestMode.switchable) offer.hidden = false;
        focusRow(next);
      });
    const ignoreBtn = onAction(h('button', { type: 'button', class: 'secondary small', text: 'Ignore…' }), {
      message: rowMsg,
      confirm: { title: 'Ignore this row?', message: `“${r.description || 'This row'}” (${money(r.amount_cents)} on ${r.external_date}) will not be posted and leaves this list.`, confirmLabel: 'Ignore' },
    }, async () => {
      await post(`/api/import/ignore/${r.id}`, {});
      await body.reload();
      msg.ok(`Ignored “${r.description || r.external_date}”.`);
    });
    return h('tr', { dataset: { rowId: r.id } },
      h('td', {}, pick),
      h('td', { class: 'num', text: r.external_date }),
      h('td', {}, desc, h('div', { class: 'muted', text: r.source })),
      h('td', { class: 'num' }, moneyNode(r.amount_cents), h('div', { class: 'muted', text: r.amount_cents > 0 ? 'money in' : 'money out' })),
      h('td', {}, cat, r.suggested_category_label
        ? h('div', { class: 'hint' }, h('span', { class: 'badge info', text: `Suggested (${r.suggested_category_confidence})` }), ' ',
          r.suggested_category_label, r.suggested_category_detail ? ` — ${r.suggested_category_detail}` : '')
        : null),
      h('td', {}, h('div', { class: 'actions tight' }, postBtn, ignoreBtn), rowMsg));
  }

  // After a post the row leaves the list: the keyboard goes on with the row
  // that followed it (or the new last one).
  function nextRowId(id) {
    const rows = [...body.querySelectorAll('tr[data-row-id]')];
    const at = rows.findIndex((tr) => tr.dataset.rowId === String(id));
    return (rows[at + 1] || rows[at - 1])?.dataset.rowId;
  }
  function focusRow(id) {
    const tr = id && body.querySelector(`tr[data-row-id="${id}"]`);
    tr?.querySelector('select')?.focus();
  }

  const section = card({ id: 'queue-title', title: 'To review', actions: [acceptBtn] },
    h('div', { class: 'toolbar' }, field('These rows came from account', bank),
      field('Post the selected rows to', groupCat), groupBtn),
    offer, msg, body);
  section.reload = body.reload;
  return section;
}

function transfersCard(queue) {
  const msg = messageArea();
  const body = liveRegion(msg, () => get('/api/import/transfer-candidates'), (res) => {
    const pairs = res.pairs || [];
    section.hidden = pairs.length === 0;
    return table(['Amount', 'Money out', 'Money in', 'Days apart', { hidden: 'Actions' }], pairs.map((p) => {
      const ignoreBtn = onAction(h('button', { type: 'button', class: 'secondary small', text: 'Ignore money-in side…' }), {
        message: msg,
        confirm: { title: 'Ignore the money-in side?', message: `The ${money(p.amount_cents)} arriving on ${p.money_in.date} will not be posted.`, confirmLabel: 'Ignore' },
      }, async () => {
        await post(`/api/import/ignore/${p.money_in.id}`, {});
        await Promise.all([body.reload(), queue.reload()]);
      });
      return h('tr', {},
        h('td', { class: 'num' }, moneyNode(p.amount_cents)),
        h('td', { text: `${p.money_out.date} · ${p.money_out.source}` }),
        h('td', { text: `${p.money_in.date} · ${p.money_in.source}` }),
        h('td', { class: 'num', text: String(p.day_gap) }),
        h('td', {}, ignoreBtn));
    }), { stack: true });
  });
  const section = card({ id: 'transfer-title', title: 'Possible transfers between your accounts',
    intro: 'Money that left one account and arrived in another is not income or an expense. Post one side to the other account and ignore the other side.' },
  msg, body);
  section.hidden = true;
  // A failure to list them is shown even while the card has nothing else to show.
  section.reload = async () => { if (!(await body.reload())) section.hidden = false; };
  return section;
}

function mappingsCard() {
  const msg = messageArea();
  const body = liveRegion(msg, () => get('/api/import/mappings'), (saved) => {
    const names = Object.keys(saved || {});
    if (!names.length) return h('p', { class: 'empty', text: 'None yet.' });
    return table(['Source', 'Columns', { hidden: 'Actions' }], names.map((name) => {
      const m = saved[name] || {};
      const del = onAction(h('button', { type: 'button', class: 'secondary small', text: 'Forget…', 'aria-label': `Forget the columns of ${name}` }), {
        message: msg,
        confirm: { title: `Forget the columns of ${name}?`, message: 'Next time Pellix guesses the columns again.', confirmLabel: 'Forget' },
      }, async () => {
        await post(`/api/import/mappings/delete/${encodeURIComponent(name)}`, {});
        await body.reload();
      });
      const desc = MAPPING_FIELDS.filter(([k]) => m[k]).map(([k, label]) => `${label.replace(/ \(.*\)$/, '').replace(' column', '')}: ${m[k]}`).join(' · ');
      return h('tr', {}, h('td', { text: name }), h('td', { text: desc || '—' }), h('td', {}, del));
    }), { stack: true });
  });
  const section = card({ id: 'mappings-title', title: 'Remembered columns', intro: 'For each source, the columns you confirmed last time.' }, msg, body);
  section.reload = body.reload;
  return section;
}
