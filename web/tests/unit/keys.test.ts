import { describe, expect, it } from 'vitest';
import { SEQUENCES, stepSequence } from '../../src/lib/keySequences';

describe('stepSequence', () => {
  it('completes every listed sequence typed key by key', () => {
    for (const seq of SEQUENCES) {
      let pending: string | null = null;
      const keys = [...seq];
      keys.slice(0, -1).forEach((k) => {
        const step = stepSequence(pending, k);
        expect(step.kind, `${seq} at ${k}`).toBe('pending');
        pending = step.kind === 'pending' ? step.pending : null;
      });
      expect(stepSequence(pending, keys[keys.length - 1])).toEqual({ kind: 'complete', sequence: seq });
    }
  });

  it.each([
    [null, 'j', 'none'],
    ['g', 'j', 'none'],
    ['y', 'r', 'pending'],
    ['ya', 'v', 'pending'],
    ['d', 'x', 'none'],
    [null, 'G', 'none'],
  ])('%s + %s → %s', (pending, key, kind) => {
    expect(stepSequence(pending, key).kind).toBe(kind);
  });
});
