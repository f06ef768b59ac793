import { useEffect, useRef } from 'preact/hooks';
import type { RefObject } from 'preact';

/** Closes on a mouse press outside the element while active. */
export function useOutsidePress(ref: RefObject<HTMLElement>, active: boolean, onOutside: () => void) {
  const cb = useRef(onOutside);
  cb.current = onOutside;
  useEffect(() => {
    if (!active) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) cb.current();
    };
    document.addEventListener('mousedown', onDown, true);
    return () => document.removeEventListener('mousedown', onDown, true);
  }, [active, ref]);
}

/** Remembers the focused element while open, focuses the input on the next frame, gives focus back on close. */
export function useFocusReturn(input: RefObject<HTMLElement>, open: boolean) {
  useEffect(() => {
    if (!open) return;
    const before = document.activeElement as HTMLElement | null;
    const frame = requestAnimationFrame(() => input.current?.focus());
    return () => {
      cancelAnimationFrame(frame);
      before?.focus?.({ preventScroll: true });
    };
  }, [open, input]);
}
