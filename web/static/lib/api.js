// The one way pages talk to the service. Every failure becomes an ApiError
// whose message is fit to show: a 400's own text verbatim, or for a 500 a
// short apology and where the details were saved.

export class ApiError extends Error {
  constructor(message, status, body) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
    this.serverFault = status >= 500 || status === 0;
  }
}

const APOLOGY = 'Sorry, something went wrong inside Pellix.';
const LOG_HINT = 'The details were saved to pellix-errors.log in your Pellix data folder.';

/** The text shown for a 500 answer: the apology plus the service's detail. */
export function serverFaultText(body) {
  const detail = (body && (body.detail || body.error)) || '';
  if (!detail || detail === 'Internal server error') return `${APOLOGY} ${LOG_HINT}`;
  return `${APOLOGY} ${detail}`;
}

/**
 * GET or POST a JSON API path. A POST sends `body` as JSON (an empty object
 * when absent). Resolves with the decoded answer; rejects with ApiError for a
 * status other than 2xx and for a 200 answer carrying "ok": false.
 */
export async function api(path, { method = 'GET', body, okFalseIsError = true } = {}) {
  const init = { method, headers: { Accept: 'application/json' }, credentials: 'same-origin' };
  if (method !== 'GET') {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body ?? {});
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch {
    throw new ApiError('Pellix is not answering. Check that the program is still running, then try again.', 0, null);
  }
  if (res.redirected && new URL(res.url).pathname === '/setup') {
    window.location.assign('/setup');
    throw new ApiError('Setup is not complete yet.', 302, null);
  }
  const text = await res.text();
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch {
    data = null;
  }
  if (res.status >= 500) throw new ApiError(serverFaultText(data), res.status, data);
  if (!res.ok) {
    const message = (data && data.error) || `The request failed (status ${res.status}).`;
    throw new ApiError(message, res.status, data);
  }
  if (okFalseIsError && data && data.ok === false) {
    throw new ApiError(data.error || data.message || 'The request was refused.', res.status, data);
  }
  return data;
}

export const get = (path) => api(path);
export const post = (path, body, opts = {}) => api(path, { method: 'POST', body, ...opts });

/** Path plus a query string from the non-empty members of `params`. */
export function withQuery(path, params) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== '') q.set(k, v);
  const s = q.toString();
  return s ? `${path}?${s}` : path;
}

/** A picked file's bytes as standard Base64, the form the upload endpoints take. */
export function fileToBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ''));
    reader.onerror = () => reject(new Error('The file could not be read.'));
    reader.readAsDataURL(file);
  });
}
