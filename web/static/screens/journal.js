// A manual journal entry with a live balance check, and the owner's
// contribution or draw.
import { get, post } from '../lib/api.js';
import { money, moneyNode, parseMoney, todayIso } from '../lib/format.js';
import { h, input, field, select, messageArea, setFieldError, clearFieldErrors, busy } from '../lib/ui.js';
import { FAMILIES, familyOf } from './accounts.js';

export async function render(root, ctx) {
  const msg = messageArea();
  root.append(
    h('div', { class: 'screen-head' }, h('h1', { tabindex: '-1', text: 'Journal entry' })),
    h('p', { class: 'muted', text: 'Record anything that is not imported: each line moves money into (debit) or out of (credit) an account. Debits must equal credits.' }),
    msg);
  let accounts;
  try {
    accounts = (await get('/api/journal')).accounts;
  } catch (err) {
    msg.error(err);
    return;
  }
  root.append(journalForm(accounts, ctx), ownerEquityForm(accounts));
}

function accountSelect(accounts, attrs = {}) {
  const el = h('select', attrs, h('option', { value: '', text: 'Choose an account…' }));
  for (const f of FAMILIES) {
    const mine = accounts.filter((a) => familyOf(a) === f);
    if (!mine.length) continue;
    el.append(h('optgroup', { label: f.title }, mine.map((a) => h('option', { value: a.id, text: `${a.code} · ${a.display_name}` }))));
  }
  return el;
}

let lineSeq = 0;

function journalForm(accounts, ctx) {
  const date = input({ type: 'date', name: 'date', value: todayIso() });
  const description = input({ name: 'description', placeholder: 'What happened?' });
  const reference = input({ name: 'reference', placeholder: 'Optional' });
  const tbody = h('tbody');
  const check = h('div', { class: 'balance-check empty', role: 'status', 'aria-live': 'polite', id: 'balance-check' });
  const linesMsg = messageArea();
  const result = messageArea();
  const submit = h('button', { type: 'submit', class: 'primary', text: 'Save entry' });
  const lines = [];

  function addLine() {
    const n = lines.length + 1;
    const line = {
      account: accountSelect(accounts, { name: `account-${n}`, 'aria-label': `Line ${n} account` }),
      debit: input({ name: `debit-${n}`, inputmode: 'decimal', 'aria-label': `Line ${n} debit`, placeholder: '0.00' }),
      credit: input({ name: `credit-${n}`, inputmode: 'decimal', 'aria-label': `Line ${n} credit`, placeholder: '0.00' }),
      memo: input({ name: `memo-${n}`, 'aria-label': `Line ${n} memo`, placeholder: 'Memo' }),
    };
    for (const c of [line.debit, line.credit]) {
      c._errorSlot = h('p', { class: 'field-error', role: 'alert', hidden: true });
      c.addEventListener('input', update);
    }
    line.account.addEventListener('change', update);
    const remove = h('button', { type: 'button', class: 'secondary small', 'aria-label': `Remove line ${n}`, text: 'Remove' });
    const cellLabel = (ctl, text) => {
      ctl.id = `${ctl.name}-${++lineSeq}`;
      ctl.removeAttribute('aria-label');
      return h('label', { class: 'cell-label', for: ctl.id, text: `${text} (line ${n})` });
    };
    line.row = h('tr', {},
      h('td', { class: 'col-account' }, cellLabel(line.account, 'Account'), line.account),
      h('td', { class: 'col-amount' }, cellLabel(line.debit, 'Debit'), line.debit, line.debit._errorSlot),
      h('td', { class: 'col-amount' }, cellLabel(line.credit, 'Credit'), line.credit, line.credit._errorSlot),
      h('td', { class: 'col-memo' }, cellLabel(line.memo, 'Memo'), line.memo),
      h('td', {}, remove));
    remove.addEventListener('click', () => {
      if (lines.length <= 2) return;
      lines.splice(lines.indexOf(line), 1);
      line.row.remove();
      update();
    });
    lines.push(line);
    tbody.append(line.row);
    return line;
  }

  // Reads every line; a line with neither account nor amount is skipped.
  function readLines() {
    let debits = 0;
    let credits = 0;
    let bad = false;
    const postings = [];
    for (const line of lines) {
      let d = null;
      let c = null;
      for (const [ctl, setter] of [[line.debit, (v) => { d = v; }], [line.credit, (v) => { c = v; }]]) {
        try {
          const v = parseMoney(ctl.value);
          if (v !== null && v < 0) throw new Error('Type the amount without a minus sign.');
          setter(v);
          setFieldError(ctl, null);
        } catch (e) {
          setFieldError(ctl, e.message);
          bad = true;
        }
      }
      if (d && c) {
        setFieldError(line.credit, 'Use either debit or credit on one line.');
        bad = true;
      }
      debits += d || 0;
      credits += c || 0;
      if (!line.account.value && !d && !c) continue;
      postings.push({ account_id: Number(line.account.value) || 0, amount_cents: (d || 0) - (c || 0), memo: line.memo.value.trim() });
    }
    return { debits, credits, bad, postings };
  }

  function update() {
    const { debits, credits, bad } = readLines();
    check.className = 'balance-check';
    if (bad) {
      check.classList.add('unbalanced');
      check.textContent = 'Fix the amounts marked below.';
      return;
    }
    if (!debits && !credits) {
      check.classList.add('empty');
      check.textContent = 'Enter the amounts: debits must equal credits.';
      return;
    }
    const diff = debits - credits;
    check.replaceChildren(
      h('span', {}, 'Debits ', moneyNode(debits)),
      h('span', {}, 'Credits ', moneyNode(credits)),
      h('span', { class: 'state', text: diff === 0 ? 'Balanced' : `Out of balance by ${money(Math.abs(diff))}` }));
    check.classList.add(diff === 0 ? 'balanced' : 'unbalanced');
  }

  addLine();
  addLine();
  update();

  const form = h('form', { class: 'card', 'aria-labelledby': 'journal-title', novalidate: true },
    h('h2', { id: 'journal-title', text: 'New entry' }),
    h('div', { class: 'grid' },
      field('Date', date, { required: true }),
      field('Description', description, { required: true }),
      field('Reference', reference)),
    h('div', { class: 'table-wrap' }, h('table', { class: 'data lines', 'aria-label': 'Entry lines' },
      h('thead', {}, h('tr', {},
        h('th', { scope: 'col', class: 'col-account', text: 'Account' }),
        h('th', { scope: 'col', class: 'col-amount', text: 'Debit' }),
        h('th', { scope: 'col', class: 'col-amount', text: 'Credit' }),
        h('th', { scope: 'col', text: 'Memo' }),
        h('th', { scope: 'col' }, h('span', { class: 'sr-only', text: 'Remove' })))),
      tbody)),
    h('div', { class: 'actions' }, h('button', { type: 'button', class: 'secondary', text: 'Add line', onclick: () => { addLine().account.focus(); update(); } })),
    check, linesMsg,
    h('div', { class: 'actions' }, submit),
    result);

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    clearFieldErrors(form);
    linesMsg.clear();
    result.clear();
    const { bad, postings } = readLines();
    update();
    if (bad) return;
    const body = { date: date.value, description: description.value, reference: reference.value.trim(), postings };
    await busy(submit, 'Saving…', async () => {
      try {
        const res = await post('/api/journal', body);
        const t = res.transaction;
        const firstAccount = t.postings[0]?.account_id;
        result.ok(`Saved entry #${t.id}: ${t.description || ''} (${t.txn_date}).`);
        if (firstAccount) result.append(' ', h('a', { href: `#/accounts/${firstAccount}`, text: 'See it in the ledger' }));
        description.value = '';
        reference.value = '';
        tbody.replaceChildren();
        lines.length = 0;
        addLine();
        addLine();
        update();
      } catch (err) {
        if (err.message === 'date is required') { setFieldError(date, err.message); date.focus(); }
        else if (err.message === 'description is required') { setFieldError(description, err.message); description.focus(); }
        else linesMsg.error(err);
      }
    });
  });
  return form;
}

function ownerEquityForm(accounts) {
  const assets = accounts.filter((a) => a.account_type === 'asset' && !/inventory/i.test(a.name));
  const kind = select([['contribution', 'I put money in (contribution)'], ['draw', 'I took money out (draw)']], { name: 'kind' });
  const amount = input({ name: 'amount', inputmode: 'decimal', placeholder: '0.00' });
  const account = select(assets.map((a) => [a.name, a.display_name]), { name: 'asset_account' });
  const checking = assets.find((a) => a.name === 'Assets:Bank:Checking');
  if (checking) account.value = checking.name;
  const date = input({ type: 'date', name: 'owner-date', value: todayIso() });
  const memo = input({ name: 'owner-memo', placeholder: 'Optional' });
  const result = messageArea();
  const submit = h('button', { type: 'submit', class: 'primary', text: 'Record' });
  const form = h('form', { class: 'card', 'aria-labelledby': 'owner-title', novalidate: true },
    h('h2', { id: 'owner-title', text: 'Owner money in or out' }),
    h('p', { class: 'muted', text: 'Money you move between yourself and the business.' }),
    h('div', { class: 'grid' },
      field('What happened', kind),
      field('Amount ($)', amount, { required: true }),
      field('Account', account, { hint: 'The cash or bank account the money went into or came from.' }),
      field('Date', date),
      field('Memo', memo)),
    h('div', { class: 'actions' }, submit),
    result);
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    clearFieldErrors(form);
    result.clear();
    let cents;
    try {
      cents = parseMoney(amount.value);
      if (cents === null) throw new Error('Type the amount.');
      if (cents <= 0) throw new Error('Amount must be greater than zero.');
    } catch (err) {
      setFieldError(amount, err.message);
      amount.focus();
      return;
    }
    await busy(submit, 'Saving…', async () => {
      try {
        const res = await post('/api/owner-equity', {
          kind: kind.value, amount_cents: cents, asset_account: account.value, date: date.value, memo: memo.value.trim(),
        });
        result.ok(`${res.kind === 'draw' ? 'Draw' : 'Contribution'} of ${money(res.amount_cents)} recorded (entry #${res.transaction.id}).`);
        amount.value = '';
        memo.value = '';
      } catch (err) {
        if (/amount/i.test(err.message)) setFieldError(amount, err.message);
        else if (/account/i.test(err.message)) setFieldError(account, err.message);
        else result.error(err);
      }
    });
  });
  return form;
}
