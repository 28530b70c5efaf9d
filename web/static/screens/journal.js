// A manual journal entry with a live balance check, and the owner's
// contribution or draw.
import { accountSelect } from '../lib/accounts.js';
import { get, post } from '../lib/api.js';
import { money, moneyNode, todayIso } from '../lib/format.js';
import { attempt, onSubmit, moneyInput, readMoney } from '../lib/forms.js';
import { h, input, field, select, messageArea, setFieldError, errorSlot, screenHeader, card } from '../lib/ui.js';

export async function render(root) {
  const msg = messageArea();
  root.append(
    screenHeader({ title: 'Journal entry',
      intro: 'Record anything that is not imported: each line moves money into (debit) or out of (credit) an account. Debits must equal credits.' }),
    msg);
  const journal = await attempt(msg, get('/api/journal'));
  if (!journal) return;
  root.append(journalForm(journal.accounts), ownerEquityForm(journal.accounts));
}

let lineSeq = 0;

function journalForm(accounts) {
  const date = input({ type: 'date', name: 'date', value: todayIso() });
  const description = input({ name: 'description', placeholder: 'What happened?' });
  const reference = input({ name: 'reference', placeholder: 'Optional' });
  const tbody = h('tbody');
  const check = h('div', { class: 'balance-check empty', role: 'status', 'aria-live': 'polite', id: 'balance-check' });
  const linesMsg = messageArea();
  const result = messageArea();
  const lines = [];

  function addLine() {
    const n = lines.length + 1;
    const line = {
      account: accountSelect(accounts, { placeholder: 'Choose an account…', text: (a) => `${a.code} · ${a.display_name}`,
        attrs: { name: `account-${n}`, 'aria-label': `Line ${n} account` } }),
      debit: moneyInput({ name: `debit-${n}`, 'aria-label': `Line ${n} debit` }),
      credit: moneyInput({ name: `credit-${n}`, 'aria-label': `Line ${n} credit` }),
      memo: input({ name: `memo-${n}`, 'aria-label': `Line ${n} memo`, placeholder: 'Memo' }),
    };
    for (const c of [line.debit, line.credit]) c.addEventListener('input', update);
    line.account.addEventListener('change', update);
    const remove = h('button', { type: 'button', class: 'secondary small', 'aria-label': `Remove line ${n}`, text: 'Remove' });
    const cellLabel = (ctl, text) => {
      ctl.id = `${ctl.name}-${++lineSeq}`;
      ctl.removeAttribute('aria-label');
      return h('label', { class: 'cell-label', for: ctl.id, text: `${text} (line ${n})` });
    };
    line.row = h('tr', {},
      h('td', { class: 'col-account' }, cellLabel(line.account, 'Account'), line.account),
      h('td', { class: 'col-amount' }, cellLabel(line.debit, 'Debit'), line.debit, errorSlot(line.debit)),
      h('td', { class: 'col-amount' }, cellLabel(line.credit, 'Credit'), line.credit, errorSlot(line.credit)),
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

  // An amount of a line as cents (null when empty); a bad one is marked
  // under its field as the owner types, without taking the focus.
  function lineAmount(ctl) {
    try {
      const cents = readMoney(ctl, { nonNegative: 'Type the amount without a minus sign.' });
      setFieldError(ctl, null);
      return cents;
    } catch (err) {
      setFieldError(ctl, err.message);
      return undefined;
    }
  }

  // Reads every line; a line with neither account nor amount is skipped.
  function readLines() {
    let debits = 0;
    let credits = 0;
    let bad = false;
    const postings = [];
    for (const line of lines) {
      const d = lineAmount(line.debit);
      const c = lineAmount(line.credit);
      if (d === undefined || c === undefined) bad = true;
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

  function resetLines() {
    tbody.replaceChildren();
    lines.length = 0;
    addLine();
    addLine();
    update();
  }
  resetLines();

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
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Save entry' })),
    result);

  const fields = [[/^date is required$/, date], [/^description is required$/, description]];
  return onSubmit(form, { message: linesMsg, busyText: 'Saving…', fields }, async () => {
    result.clear();
    const { bad, postings } = readLines();
    update();
    if (bad) return;
    const res = await post('/api/journal', { date: date.value, description: description.value, reference: reference.value.trim(), postings });
    const t = res.transaction;
    const firstAccount = t.postings[0]?.account_id;
    result.ok(`Saved entry #${t.id}: ${t.description || ''} (${t.txn_date}).`);
    if (firstAccount) result.append(' ', h('a', { href: `#/accounts/${firstAccount}`, text: 'See it in the ledger' }));
    description.value = '';
    reference.value = '';
    resetLines();
  });
}

function ownerEquityForm(accounts) {
  const assets = accounts.filter((a) => a.account_type === 'asset' && !/inventory/i.test(a.name));
  const kind = select([['contribution', 'I put money in (contribution)'], ['draw', 'I took money out (draw)']], { name: 'kind' });
  const amount = moneyInput({ name: 'amount' });
  const account = select(assets.map((a) => [a.name, a.display_name]), { name: 'asset_account' });
  const checking = assets.find((a) => a.name === 'Assets:Bank:Checking');
  if (checking) account.value = checking.name;
  const date = input({ type: 'date', name: 'owner-date', value: todayIso() });
  const memo = input({ name: 'owner-memo', placeholder: 'Optional' });
  const result = messageArea();
  const form = h('form', { class: 'card', 'aria-labelledby': 'owner-title', novalidate: true },
    h('h2', { id: 'owner-title', text: 'Owner money in or out' }),
    h('p', { class: 'muted', text: 'Money you move between yourself and the business.' }),
    h('div', { class: 'grid' },
      field('What happened', kind),
      field('Amount ($)', amount, { required: true }),
      field('Account', account, { hint: 'The cash or bank account the money went into or came from.' }),
      field('Date', date),
      field('Memo', memo)),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Record' })),
    result);
  const fields = [[/amount/i, amount], [/account/i, account]];
  return onSubmit(form, { message: result, busyText: 'Saving…', fields }, async () => {
    const cents = readMoney(amount, { required: 'Type the amount.', positive: 'Amount must be greater than zero.' });
    const res = await post('/api/owner-equity', {
      kind: kind.value, amount_cents: cents, asset_account: account.value, date: date.value, memo: memo.value.trim(),
    });
    result.ok(`${res.kind === 'draw' ? 'Draw' : 'Contribution'} of ${money(res.amount_cents)} recorded (entry #${res.transaction.id}).`);
    amount.value = '';
    memo.value = '';
  });
}
