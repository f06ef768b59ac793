import { describe, expect, it } from 'vitest';
import { serialQueue } from '../../src/lib/serialQueue';

describe('serialQueue', () => {
  it('starts each operation after the one before has settled, failed or not', async () => {
    const enqueue = serialQueue();
    const log: string[] = [];
    const op = (name: string, fail = false) => async () => {
      log.push(`start ${name}`);
      await new Promise((r) => setTimeout(r, 5));
      log.push(`end ${name}`);
      if (fail) throw new Error(name);
      return name;
    };
    const results = await Promise.allSettled([enqueue(op('tab')), enqueue(op('bad', true)), enqueue(op('shift-tab'))]);
    expect(log).toEqual(['start tab', 'end tab', 'start bad', 'end bad', 'start shift-tab', 'end shift-tab']);
    expect(results.map((r) => r.status)).toEqual(['fulfilled', 'rejected', 'fulfilled']);
  });
});
