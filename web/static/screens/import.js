// Bank import: choose a CSV file, check the detected columns, stage the rows,
// then post each pending row to a category (or ignore it). Also transfer
// candidates, saved column mappings and the sample data.
import { get, post, withQuery } from '../lib/api.js';
import { money, moneyNode } from '../lib/format.js';
import { h, input, field, select, messageArea, table, busy, confirmDialog } from '../lib/ui.js';
import { FAMILIES, familyOf } from './accounts.js';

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
    h('div', { class: 'screen-head' }, h('h1', { tabindex: '-1', text: 'Bank import' })),
    h('p', { class: 'muted', text: 'Download a statement from your bank as a CSV file, bring it in here, then tell Pellix what each transaction was.' }),
    msg);
  let accounts;
  try {
    accounts = await get('/api/accounts');
  } catch (err) {
    msg.error(err);
    return;
  }
  const queue = queueCard(accounts, ctx, Math.max(0, Number(query.get('offset')) || 0));
  const mappings = mappingsCard();
  const transfers = transfersCard(queue);
  const refreshAll = async () => { await Promise.all([queue.reload(), mappings.reload(), transfers.reload()]); };
  root.append(uploadCard(ctx, refreshAll), queue, transfers, mappings);
  await refreshAll();
}

function fileToBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ''));
    reader.onerror = () => reject(new Error('The file could not be read.'));
    reader.readAsDataURL(file);
  });
}

function uploadCard(ctx, refreshAll) {
  const source = input({ name: 'source_name', value: ctx.settings.bank_name || '', placeholder: 'e.g. the bank name' });
  const file = h('input', { type: 'file', name: 'csv_file', accept: '.csv,text/csv' });
  const result = messageArea();
  const previewSlot = h('div');
  const sampleBtn = h('button', { type: 'button', class: 'secondary', text: 'Load sample data' });
  let csvB64 = null;

  async function preview(mapping) {
    result.clear();
    if (!file.files.length) return;
    try {
      csvB64 = await fileToBase64(file.files[0]);
      const body = { csv_b64: csvB64, source_name: source.value.trim() || 'csv' };
      if (mapping) body.mapping = mapping;
      drawPreview(await post('/api/import/preview', body));
    } catch (err) {
      previewSlot.replaceChildren();
      result.error(err);
    }
  }

  function drawPreview(p) {
    const selects = MAPPING_FIELDS.map(([key, label]) => {
      const sel = select([['', '(none)'], ...p.headers.map((x) => [x, x])], { name: key });
      sel.value = p.mapping[key] || '';
      return [key, sel, field(label, sel)];
    });
    const importBtn = h('button', { type: 'button', class: 'primary', text: `Import ${p.total_rows} ${p.total_rows === 1 ? 'row' : 'rows'}` });
    const rows = p.preview_rows.map((r) => h('tr', {}, p.headers.map((x) => h('td', { text: r[x] ?? '' }))));
    const mapping = () => Object.fromEntries(selects.map(([key, sel]) => [key, sel.value || null]));
    for (const [, sel] of selects) sel.addEventListener('change', () => preview(mapping()));
    importBtn.addEventListener('click', () => busy(importBtn, 'Importing…', async () => {
      result.clear();
      try {
        const r = await post('/api/import/upload', { csv_b64: csvB64, source_name: source.value.trim() || 'csv', mapping: mapping(), save_mapping: true });
        const parts = [`Imported ${r.inserted} of ${r.total_rows} rows (${r.inserted_money_in} money in, ${r.inserted_money_out} money out).`];
        if (r.skipped_duplicates) parts.push(`${r.skipped_duplicates} already imported, skipped.`);
        if (r.skipped_invalid) parts.push(`${r.skipped_invalid} could not be read.`);
        previewSlot.replaceChildren();
        file.value = '';
        await refreshAll();
        result.ok(parts.join(' '));
        if (r.errors && r.errors.length) result.append(h('ul', {}, r.errors.map((e) => h('li', { text: e }))));
      } catch (err) {
        result.error(err);
      }
    }));
    previewSlot.replaceChildren(
      h('h3', { text: `Preview: ${p.total_rows} ${p.total_rows === 1 ? 'row' : 'rows'}${p.preset_label ? ` · recognised as ${p.preset_label}` : ''}` }),
      h('p', { class: 'muted', text: 'Check which column holds what. Pellix guessed from the column names; change any that are wrong.' }),
      h('div', { class: 'grid' }, selects.map((x) => x[2])),
      table(p.headers, rows, { caption: 'First rows of the file' }),
      h('div', { class: 'actions' }, importBtn));
  }

  file.addEventListener('change', () => preview());
  sampleBtn.addEventListener('click', () => busy(sampleBtn, 'Loading…', async () => {
    result.clear();
    try {
      const r = await post('/api/import/load-sample', { roll_dates: true });
      await refreshAll();
      result.ok(`Sample data: imported ${r.inserted} rows${r.skipped_duplicates ? `, ${r.skipped_duplicates} already there` : ''}.`);
    } catch (err) {
      result.error(err);
    }
  }));

  return h('section', { class: 'card', 'aria-labelledby': 'upload-title' },
    h('h2', { id: 'upload-title', text: 'Bring in a statement' }),
    h('div', { class: 'grid' },
      field('Where is it from?', source, { hint: 'Pellix remembers the columns of each source.' }),
      field('CSV file', file)),
    result, previewSlot,
    h('p', { class: 'muted' }, 'Just looking around? ', sampleBtn));
}

function accountOptions(accounts, preferFirst) {
  const order = [...FAMILIES].sort((a, b) => (b.key === preferFirst) - (a.key === preferFirst));
  const sel = h('select', {}, h('option', { value: '', text: 'Choose a category…' }));
  for (const f of order) {
    const mine = accounts.filter((a) => familyOf(a) === f);
    if (mine.length) sel.append(h('optgroup', { label: f.title }, mine.map((a) => h('option', { value: a.id, text: a.display_name }))));
  }
  return sel;
}

function queueCard(accounts, ctx, offset) {
  const msg = messageArea();
  const body = h('div');
  const banks = accounts.filter((a) => a.account_type === 'asset' && !/inventory|equipment|furniture/i.test(a.name));
  const bank = select(banks.map((a) => [a.name, a.display_name]), { name: 'bank_account_name' });
  if (banks.some((a) => a.name === 'Assets:Bank:Checking')) bank.value = 'Assets:Bank:Checking';
  const contractor = ctx.profile() === 'contractor';
  const acceptBtn = contractor ? h('button', { type: 'button', class: 'secondary', text: 'Accept all suggestions' }) : null;
  const section = h('section', { class: 'card', 'aria-labelledby': 'queue-title' },
    h('div', { class: 'screen-head' }, h('h2', { id: 'queue-title', text: 'To review' }), acceptBtn),
    h('div', { class: 'toolbar' }, field('These rows came from account', bank)),
    msg, body);

  section.reload = async () => {
    let page;
    try {
      page = await get(withQuery('/api/import/pending', { limit: PAGE, offset }));
    } catch (err) {
      msg.error(err);
      return;
    }
    if (!page.rows.length) {
      body.replaceChildren(h('p', { class: 'empty', text: 'Nothing to review. Imported rows appear here until you post or ignore them.' }));
      return;
    }
    const rows = page.rows.map((r) => queueRow(r));
    body.replaceChildren(table(['Date', 'Description', ['Amount', 'num'], 'Category', 'Actions'], rows, { stack: true }),
      page.total > PAGE ? h('div', { class: 'pager' },
        h('button', { type: 'button', class: 'secondary', disabled: offset === 0, onclick: () => ctx.navigate('import', [], { offset: Math.max(0, offset - PAGE) || '' }) }, '← Previous'),
        h('span', { class: 'muted', text: `Rows ${offset + 1}–${offset + page.rows.length} of ${page.total}` }),
        h('button', { type: 'button', class: 'secondary', disabled: offset + PAGE >= page.total, onclick: () => ctx.navigate('import', [], { offset: offset + PAGE }) }, 'Next →'))
        : h('p', { class: 'muted', text: `${page.total} ${page.total === 1 ? 'row' : 'rows'} to review.` }));
  };

  function queueRow(r) {
    const desc = input({ value: r.description || '', 'aria-label': `Description for ${r.external_date} ${money(r.amount_cents)}` });
    const cat = accountOptions(accounts, r.amount_cents > 0 ? 'Income' : 'Expenses');
    cat.setAttribute('aria-label', `Category for ${r.description || r.external_date} ${money(r.amount_cents)}`);
    if (r.suggested_category_id) cat.value = String(r.suggested_category_id);
    const rowMsg = messageArea();
    const postBtn = h('button', { type: 'button', class: 'primary small', text: 'Post' });
    const ignoreBtn = h('button', { type: 'button', class: 'secondary small', text: 'Ignore…' });
    postBtn.addEventListener('click', () => busy(postBtn, 'Posting…', async () => {
      rowMsg.clear();
      msg.clear();
      try {
        const res = await post(`/api/import/post/${r.id}`, {
          bank_account_name: bank.value, category_account_id: Number(cat.value) || '', description: desc.value.trim(),
        });
        await section.reload();
        msg.ok(`Posted “${res.transaction.description}” (${money(r.amount_cents)}) to ${res.category_label}.`);
      } catch (err) {
        rowMsg.error(err);
      }
    }));
    ignoreBtn.addEventListener('click', async () => {
      const ok = await confirmDialog({ title: 'Ignore this row?', message: `“${r.description || 'This row'}” (${money(r.amount_cents)} on ${r.external_date}) will not be posted and leaves this list.`, confirmLabel: 'Ignore' });
      if (!ok) return;
      try {
        await post(`/api/import/ignore/${r.id}`, {});
        await section.reload();
        msg.ok(`Ignored “${r.description || r.external_date}”.`);
      } catch (err) {
        rowMsg.error(err);
      }
    });
    return h('tr', { dataset: { rowId: r.id } },
      h('td', { class: 'num', text: r.external_date }),
      h('td', {}, desc, h('div', { class: 'muted', text: r.source })),
      h('td', { class: 'num' }, moneyNode(r.amount_cents), h('div', { class: 'muted', text: r.amount_cents > 0 ? 'money in' : 'money out' })),
      h('td', {}, cat, r.suggested_category_label
        ? h('div', { class: 'hint' }, h('span', { class: 'badge info', text: `Suggested (${r.suggested_category_confidence})` }), ' ', r.suggested_category_label)
        : null),
      h('td', {}, h('div', { class: 'actions', style: 'margin:0' }, postBtn, ignoreBtn), rowMsg));
  }

  acceptBtn?.addEventListener('click', () => busy(acceptBtn, 'Posting…', async () => {
    msg.clear();
    try {
      const res = await post('/api/import/accept-suggestions', { bank_account_name: bank.value });
      await section.reload();
      msg.ok(`Posted ${res.posted} ${res.posted === 1 ? 'row' : 'rows'} with confident suggestions; ${res.skipped} left for you.`);
    } catch (err) {
      msg.error(err);
    }
  }));
  return section;
}

function transfersCard(queue) {
  const msg = messageArea();
  const body = h('div');
  const section = h('section', { class: 'card', 'aria-labelledby': 'transfer-title' },
    h('h2', { id: 'transfer-title', text: 'Possible transfers between your accounts' }),
    h('p', { class: 'muted', text: 'Money that left one account and arrived in another is not income or an expense. Post one side to the other account and ignore the other side.' }),
    msg, body);
  section.hidden = true;
  section.reload = async () => {
    try {
      const res = await get('/api/import/transfer-candidates');
      const pairs = res.pairs || [];
      section.hidden = pairs.length === 0;
      body.replaceChildren(table(['Amount', 'Money out', 'Money in', 'Days apart', ''], pairs.map((p) => {
        const ignoreBtn = h('button', { type: 'button', class: 'secondary small', text: 'Ignore money-in side…' });
        ignoreBtn.addEventListener('click', async () => {
          if (!(await confirmDialog({ title: 'Ignore the money-in side?', message: `The ${money(p.amount_cents)} arriving on ${p.money_in.date} will not be posted.`, confirmLabel: 'Ignore' }))) return;
          try {
            await post(`/api/import/ignore/${p.money_in.id}`, {});
            await Promise.all([section.reload(), queue.reload()]);
          } catch (err) {
            msg.error(err);
          }
        });
        return h('tr', {},
          h('td', { class: 'num' }, moneyNode(p.amount_cents)),
          h('td', { text: `${p.money_out.date} · ${p.money_out.source}` }),
          h('td', { text: `${p.money_in.date} · ${p.money_in.source}` }),
          h('td', { class: 'num', text: String(p.day_gap) }),
          h('td', {}, ignoreBtn));
      }), { stack: true }));
    } catch (err) {
      section.hidden = false;
      msg.error(err);
    }
  };
  return section;
}

function mappingsCard() {
  const msg = messageArea();
  const body = h('div');
  const section = h('section', { class: 'card', 'aria-labelledby': 'mappings-title' },
    h('h2', { id: 'mappings-title', text: 'Remembered columns' }),
    h('p', { class: 'muted', text: 'For each source, the columns you confirmed last time.' }), msg, body);
  section.reload = async () => {
    try {
      const saved = await get('/api/import/mappings');
      const names = Object.keys(saved || {});
      if (!names.length) {
        body.replaceChildren(h('p', { class: 'empty', text: 'None yet.' }));
        return;
      }
      body.replaceChildren(table(['Source', 'Columns', ''], names.map((name) => {
        const m = saved[name] || {};
        const del = h('button', { type: 'button', class: 'secondary small', text: 'Forget…', 'aria-label': `Forget the columns of ${name}` });
        del.addEventListener('click', async () => {
          if (!(await confirmDialog({ title: `Forget the columns of ${name}?`, message: 'Next time Pellix guesses the columns again.', confirmLabel: 'Forget' }))) return;
          try {
            await post(`/api/import/mappings/delete/${encodeURIComponent(name)}`, {});
            await section.reload();
          } catch (err) {
            msg.error(err);
          }
        });
        const desc = MAPPING_FIELDS.filter(([k]) => m[k]).map(([k, label]) => `${label.replace(/ \(.*\)$/, '').replace(' column', '')}: ${m[k]}`).join(' · ');
        return h('tr', {}, h('td', { text: name }), h('td', { text: desc || '—' }), h('td', {}, del));
      }), { stack: true }));
    } catch (err) {
      msg.error(err);
    }
  };
  return section;
}
