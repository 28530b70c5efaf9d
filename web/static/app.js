// Lists the accounts with their balances.
const money = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' });

async function loadAccounts() {
  const status = document.getElementById('status');
  try {
    const res = await fetch('/api/accounts');
    if (!res.ok) throw new Error((await res.json()).error || res.statusText);
    const rows = await res.json();
    const body = document.querySelector('#accounts tbody');
    body.replaceChildren(...rows.map((a) => {
      const tr = document.createElement('tr');
      const cents = a.balance_cents;
      for (const [text, cls] of [[a.code, ''], [a.display_name, ''], [money.format(cents / 100), 'num']]) {
        const td = document.createElement('td');
        td.textContent = text;
        if (cls) td.className = cls;
        if (cls && cents < 0) td.classList.add('negative');
        tr.append(td);
      }
      return tr;
    }));
    status.textContent = '';
  } catch (err) {
    status.textContent = `Could not load accounts: ${err.message}`;
  }
}

loadAccounts();
