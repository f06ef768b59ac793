import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, apiPost, apiRequest, getAppData, getCell, getCellTree, searchQueryString } from '../../src/api';

function reply(status: number, body: string, statusText = '') {
  return new Response(body, { status, statusText, headers: { 'content-type': 'application/json' } });
}

afterEach(() => vi.unstubAllGlobals());

describe('apiRequest', () => {
  it.each([
    ['envelope data on success', reply(200, '{"success":true,"data":{"x":1}}'), { x: 1 }],
  ])('%s', async (_n, res, expected) => {
    vi.stubGlobal('fetch', vi.fn().mockResolvedValue(res));
    await expect(apiRequest('/api/v1/x')).resolves.toEqual(expected);
  });

  it.each([
    ['404 with envelope error', reply(404, '{"success":false,"error":"Cell abc not found"}', 'Not Found'), 'Cell abc not found', 404, 'Cell abc not found'],
    ['500 without JSON', reply(500, 'oops', 'Internal Server Error'), 'HTTP 500: Internal Server Error', 500, undefined],
    ['200 with success false', reply(200, '{"success":false,"error":"nope"}'), 'nope', 200, 'nope'],
    ['200 with success false and no text', reply(200, '{"success":false}'), 'Unknown API error', 200, undefined],
  ])('%s fails with ApiError', async (_n, res, message, status, serverError) => {
    vi.stubGlobal('fetch', vi.fn().mockResolvedValue(res));
    const err = await apiRequest('/x').catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ name: 'ApiError', message, status, serverError });
  });

  it('a 2xx answer that is not JSON fails with the JSON error, not ApiError', async () => {
    vi.stubGlobal('fetch', vi.fn().mockResolvedValue(reply(200, '<html>')));
    const err = await apiRequest('/x').catch((e) => e);
    expect(err).not.toBeInstanceOf(ApiError);
    expect(err).toBeInstanceOf(SyntaxError);
  });

  it('sets the JSON content type only when there is a body', async () => {
    const fetchMock = vi.fn().mockImplementation(() => Promise.resolve(reply(200, '{"success":true,"data":null}')));
    vi.stubGlobal('fetch', fetchMock);
    await apiPost('/a');
    await apiPost('/b', { k: 1 });
    const [, noBody] = fetchMock.mock.calls[0];
    const [, withBody] = fetchMock.mock.calls[1];
    expect(noBody.body).toBeUndefined();
    expect(new Headers(noBody.headers).has('content-type')).toBe(false);
    expect(withBody.body).toBe('{"k":1}');
    expect(new Headers(withBody.headers).get('content-type')).toBe('application/json');
  });
});

describe('request URLs', () => {
  it('encodes identifiers and keys placed into paths, and form-encodes queries', async () => {
    const fetchMock = vi.fn().mockImplementation(() => Promise.resolve(reply(200, '{"success":true,"data":{}}')));
    vi.stubGlobal('fetch', fetchMock);
    await getCell('../../health?x=1');
    await getAppData('a/b c');
    await getCellTree('id1', 3);
    expect(fetchMock.mock.calls.map((c) => c[0])).toEqual([
      '/api/v1/cells/..%2F..%2Fhealth%3Fx%3D1?format=json',
      '/api/v1/app-data/a%2Fb%20c',
      '/api/v1/cells/id1/tree?format=json&max_depth=3',
    ]);
    expect(searchQueryString('two words&x', { breadcrumb: true, limit: 20 })).toBe('q=two+words%26x&limit=20&breadcrumb=true');
    expect(searchQueryString('q', { limit: 0, breadcrumb: false })).toBe('q=q&breadcrumb=false');
  });
});
