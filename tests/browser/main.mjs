// Entry point: node tests/browser/main.mjs PELLIX_BINARY [name filter]
import { run } from './harness.mjs';
import './setup.test.mjs';
import './ledger.test.mjs';
import './corrections.test.mjs';
import './admin.test.mjs';
import './statements.test.mjs';
import './import.test.mjs';
import './import-suggestions.test.mjs';
import './navigation.test.mjs';
import './money.test.mjs';
import './products.test.mjs';
import './materials.test.mjs';
import './orders.test.mjs';
import './customers.test.mjs';
import './fulfillment.test.mjs';
import './custom-orders.test.mjs';
import './events.test.mjs';
import './shipments.test.mjs';
import './expenses.test.mjs';
import './receipts.test.mjs';
import './mileage.test.mjs';
import './taxes.test.mjs';
import './dashboard.test.mjs';
import './mobile.test.mjs';
import './kit.test.mjs';

const [binary, filter] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node tests/browser/main.mjs PELLIX_BINARY [name filter]');
  process.exit(2);
}
const ok = await run(binary, filter);
process.exit(ok ? 0 : 1);
