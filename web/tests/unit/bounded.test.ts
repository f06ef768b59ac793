import { describe, expect, it } from 'vitest';
import { ApiError } from '../../src/api';
import { isGone, loadErrorMessage, mapBounded, gate } from '../../src/lib/bounded';

describe('mapBounded', () => {
  it('keeps at most the limit in flight and answers in input order, failures included', async () => {
    let inFlight = 0;
    let most = 0;
    const results = await mapBounded(Array.from({ length: 40 }, (_, i) => i), 6, async (i) => {
      most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, i % 3));
      inFlight--;
      if (i % 7 === 0) throw new Error(`no ${i}`);
      return i * 2;
    });
    expect(most).toBe(6);
    expect(results[3]).toEqual({ status: 'fulfilled', value: 6 });
    expect(results[14]).toMatchObject({ status: 'rejected', reason: new Error('no 14') });
    expect(results.length).toBe(40);
  });

  it('handles an empty list', async () => {
    expect(await mapBounded([], 6, async () => 1)).toEqual([]);
  });
});

describe('failures', () => {
  it.each([
    ['a 404 answer', new ApiError('Cell x not found', 404), true, 'Cell x not found'],
    ['another answer', new ApiError('HTTP 503: Service Unavailable', 503), false, 'HTTP 503: Service Unavailable'],
    ['no answer at all', new TypeError('Failed to fetch'), false, 'The server cannot be reached.'],
  ])('%s', (_name, err, gone, message) => {
    expect(isGone(err)).toBe(gone);
    expect(loadErrorMessage(err)).toBe(message);
  });
});

describe('gate', () => {
  it('runs at most its limit at once, the rest in arrival order, and a failure frees its turn', async () => {
    const limit = gate(2);
    let running = 0;
    let most = 0;
    const order: number[] = [];
    const releases: (() => void)[] = [];
    const job = (n: number, fail = false) =>
      limit(async () => {
        running++;
        most = Math.max(most, running);
        await new Promise<void>((done) => releases.push(done));
        running--;
        order.push(n);
        if (fail) throw new Error('boom');
        return n;
      });
    const all = [job(1, true), job(2), job(3), job(4)].map((p) => p.catch(() => -1));
    while (order.length < 4) {
      await new Promise((r) => setTimeout(r, 0));
      releases.shift()?.();
    }
    expect(await Promise.all(all)).toEqual([-1, 2, 3, 4]);
    expect(most).toBe(2);
    expect(order).toEqual([1, 2, 3, 4]);
  });
});
