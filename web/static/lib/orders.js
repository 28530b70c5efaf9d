// Order statuses as the owner reads them, one table for every screen that
// shows an order: the Orders screen and a customer's order history.
import { h } from './ui.js';

/** [status, label] in the order the new-order form offers them (the first four). */
export const STATUSES = [['completed', 'Completed'], ['awaiting_shipment', 'Awaiting shipment'], ['invoice', 'Invoice sent'],
  ['draft', 'Draft'], ['refunded', 'Refunded'], ['cancelled', 'Cancelled']];

/** The badge colour of each status. */
export const STATUS_BADGE = { completed: 'ok', refunded: 'bad', cancelled: 'bad', awaiting_shipment: 'warn', invoice: 'info', draft: 'info' };

/** A status's label; a status outside the table shows as stored. */
export const statusLabel = (s) => STATUSES.find(([k]) => k === s)?.[1] || s;

/** A badge with the status's label and colour. */
export const statusBadge = (s) => h('span', { class: `badge ${STATUS_BADGE[s] || ''}`.trim(), text: statusLabel(s) });
