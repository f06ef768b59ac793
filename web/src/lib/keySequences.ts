export const SEQUENCES = [
  'dd', 'gg', 'gp', 'gf', 'gr', 'gd', 'za', 'zr', 'zz', 'zM', 'yc', 'yi', 'ye', 'yrr', 'yre',
  'yac', 'yar', 'yavc', 'tt', 'trt', 'td',
] as const;
export type Sequence = (typeof SEQUENCES)[number];

export const PREFIXES = new Set(['d', 'g', 'z', 'y', 'yr', 'ya', 'yav', 't', 'tr']);
export const SEQUENCE_TIMEOUT_MS = 800;

export type SequenceStep =
  | { kind: 'complete'; sequence: Sequence }
  | { kind: 'pending'; pending: string }
  | { kind: 'none' };

/** One key of a multi-key sequence: completes it, extends the pending prefix, or matches nothing. */
export function stepSequence(pending: string | null, key: string): SequenceStep {
  const candidate = (pending ?? '') + key;
  if ((SEQUENCES as readonly string[]).includes(candidate)) return { kind: 'complete', sequence: candidate as Sequence };
  if (PREFIXES.has(candidate)) return { kind: 'pending', pending: candidate };
  return { kind: 'none' };
}
