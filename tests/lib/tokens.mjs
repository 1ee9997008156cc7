// Session tokens as the cloud service issues them: three base64url parts, claims in the middle.
// The signature is filler; the offline layer never checks it.

export function b64url(text) {
  return Buffer.from(text, 'utf8').toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function tokenFromClaims(claims) {
  return [b64url('{"alg":"HS256","typ":"JWT"}'), b64url(JSON.stringify(claims)), 'c2lnbmF0dXJl'].join('.');
}

// A token valid for an hour (by the given clock) for tenant and user.
export function makeToken({ tenant = 'public', sub = '7', exp, now = Date.now(), ...extra } = {}) {
  return tokenFromClaims({ tenant_schema: tenant, sub, exp: exp ?? Math.floor(now / 1000) + 3600, ...extra });
}

export const TENANT_A = 'tenant_0123456789abcdef';
export const TENANT_B = 'tenant_fedcba9876543210';
