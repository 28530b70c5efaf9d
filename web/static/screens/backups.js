// Snapshots of the database: list, take one, download, restore; the full
// export; and the factory reset.
import { get, post, withQuery } from '../lib/api.js';
import { dateTime, fileSize } from '../lib/format.js';
import { h, messageArea, table, busy, confirmDialog, downloadLink } from '../lib/ui.js';

export async function render(root) {
  const msg = messageArea();
  const listMsg = messageArea();
  const list = h('div');
  const snapBtn = h('button', { type: 'button', class: 'primary', text: 'Take a snapshot now' });

  async function load() {
    try {
      const files = await get('/api/backups');
      if (!files.length) {
        list.replaceChildren(h('p', { class: 'empty', text: 'No snapshots yet. Pellix takes one before every change you make.' }));
        return;
      }
      list.replaceChildren(table(['Taken', 'File', ['Size', 'num'], 'Actions'], files.map((f) => {
        const restore = h('button', { type: 'button', class: 'secondary small', text: 'Restore…' });
        restore.addEventListener('click', () => restoreSnapshot(f, restore));
        return h('tr', {},
          h('td', { class: 'num', text: dateTime(f.modified_at) }),
          h('td', { text: f.filename }),
          h('td', { class: 'num', text: fileSize(f.size_bytes) }),
          h('td', {}, h('div', { class: 'actions', style: 'margin:0' },
            downloadLink(withQuery('/api/backups/download', { filename: f.filename }), 'Download', { class: 'button secondary small', 'aria-label': `Download ${f.filename}` }),
            restore)));
      }), { stack: true }));
    } catch (err) {
      listMsg.error(err);
    }
  }

  async function restoreSnapshot(f, button) {
    msg.clear();
    const ok = await confirmDialog({
      title: 'Restore this snapshot?',
      message: `Your books will go back to how they were at ${dateTime(f.modified_at)}. Everything recorded after that is replaced (a snapshot of today's state is taken first, so you can come back).`,
      confirmLabel: 'Restore',
    });
    if (!ok) return;
    await busy(button, 'Restoring…', async () => {
      try {
        const res = await post('/api/restore', { filename: f.filename });
        await load();
        msg.ok(res.message);
      } catch (err) {
        msg.error(err);
      }
    });
  }

  snapBtn.addEventListener('click', () => busy(snapBtn, 'Saving…', async () => {
    msg.clear();
    try {
      const res = await post('/api/backup', {});
      await load();
      msg.ok(res.backup ? `Snapshot saved: ${res.backup.filename}.` : 'Snapshot saved.');
    } catch (err) {
      msg.error(err);
    }
  }));

  const resetMsg = messageArea();
  const resetBtn = h('button', { type: 'button', class: 'danger', text: 'Factory reset…' });
  resetBtn.addEventListener('click', async () => {
    resetMsg.clear();
    const word = await confirmDialog({
      title: 'Erase everything and start over?',
      message: 'All accounts, entries, settings and receipts are deleted and setup starts again. Snapshots stay in the backups folder.',
      confirmLabel: 'Erase everything',
      typeWord: 'RESET',
    });
    if (!word) return;
    await busy(resetBtn, 'Resetting…', async () => {
      try {
        const res = await post('/api/factory-reset', { confirm: word });
        resetMsg.ok(res.message);
        window.location.assign('/setup');
      } catch (err) {
        resetMsg.error(err);
      }
    });
  });

  root.append(
    h('div', { class: 'screen-head' }, h('h1', { tabindex: '-1', text: 'Backups' })),
    msg,
    h('section', { class: 'card', 'aria-labelledby': 'snap-title' },
      h('div', { class: 'screen-head', style: 'margin-bottom:0.5rem' },
        h('h2', { id: 'snap-title', text: 'Snapshots' }), snapBtn),
      h('p', { class: 'muted', text: 'A snapshot is a complete copy of your books. The newest 20 are listed.' }),
      listMsg, list),
    h('section', { class: 'card', 'aria-labelledby': 'export-title' },
      h('h2', { id: 'export-title', text: 'Export all data' }),
      h('p', { class: 'muted', text: 'A ZIP file with one spreadsheet (CSV) per table, for your accountant or your own records. Stored passwords and keys are left out.' }),
      downloadLink('/api/export/all.zip', 'Download full export (ZIP)')),
    h('section', { class: 'card', 'aria-labelledby': 'reset-title' },
      h('h2', { id: 'reset-title', text: 'Factory reset' }),
      h('p', { class: 'muted', text: 'Start over with empty books. You will be asked to type RESET to confirm.' }),
      resetBtn, resetMsg));
  await load();
}
