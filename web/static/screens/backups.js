// Snapshots of the database: list, take one, download, restore; the full
// export; and the factory reset.
import { get, post, withQuery } from '../lib/api.js';
import { dateTime, fileSize } from '../lib/format.js';
import { onAction } from '../lib/forms.js';
import { liveRegion } from '../lib/lists.js';
import { h, messageArea, table, downloadLink, screenHeader, card } from '../lib/ui.js';

export async function render(root) {
  const msg = messageArea();
  const listMsg = messageArea();
  const list = liveRegion(listMsg, () => get('/api/backups'), (files) => {
    if (!files.length) return h('p', { class: 'empty', text: 'No snapshots yet. Pellix takes one before every change you make.' });
    return table(['Taken', 'File', ['Size', 'num'], 'Actions'], files.map((f) => h('tr', {},
      h('td', { class: 'num', text: dateTime(f.modified_at) }),
      h('td', { text: f.filename }),
      h('td', { class: 'num', text: fileSize(f.size_bytes) }),
      h('td', {}, h('div', { class: 'actions tight' },
        downloadLink(withQuery('/api/backups/download', { filename: f.filename }), 'Download', { class: 'button secondary small', 'aria-label': `Download ${f.filename}` }),
        restoreButton(f))))), { stack: true });
  });

  const restoreButton = (f) => onAction(h('button', { type: 'button', class: 'secondary small', text: 'Restore…' }), {
    message: msg,
    busyText: 'Restoring…',
    confirm: {
      title: 'Restore this snapshot?',
      message: `Your books will go back to how they were at ${dateTime(f.modified_at)}. Everything recorded after that is replaced (a snapshot of today's state is taken first, so you can come back).`,
      confirmLabel: 'Restore',
    },
  }, async () => {
    const res = await post('/api/restore', { filename: f.filename });
    await list.reload();
    msg.ok(res.message);
  });

  const snapBtn = onAction(h('button', { type: 'button', class: 'primary', text: 'Take a snapshot now' }),
    { message: msg, busyText: 'Saving…' }, async () => {
      const res = await post('/api/backup', {});
      await list.reload();
      msg.ok(res.backup ? `Snapshot saved: ${res.backup.filename}.` : 'Snapshot saved.');
    });

  const resetMsg = messageArea();
  const resetBtn = onAction(h('button', { type: 'button', class: 'danger', text: 'Factory reset…' }), {
    message: resetMsg,
    busyText: 'Resetting…',
    confirm: {
      title: 'Erase everything and start over?',
      message: 'All accounts, entries, settings and receipts are deleted and setup starts again. Snapshots stay in the backups folder.',
      confirmLabel: 'Erase everything',
      typeWord: 'RESET',
    },
  }, async (word) => {
    const res = await post('/api/factory-reset', { confirm: word });
    resetMsg.ok(res.message);
    window.location.assign('/setup');
  });

  root.append(
    screenHeader({ title: 'Backups' }),
    msg,
    card({ id: 'snap-title', title: 'Snapshots', actions: [snapBtn], intro: 'A snapshot is a complete copy of your books. The newest 20 are listed.' },
      listMsg, list),
    card({ id: 'export-title', title: 'Export all data',
      intro: 'A ZIP file with one spreadsheet (CSV) per table, for your accountant or your own records. Stored passwords and keys are left out.' },
    downloadLink('/api/export/all.zip', 'Download full export (ZIP)')),
    card({ id: 'reset-title', title: 'Factory reset', intro: 'Start over with empty books. You will be asked to type RESET to confirm.' },
      resetBtn, resetMsg));
  await list.reload();
}
