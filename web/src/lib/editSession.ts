/**
 * Keys typed after editing started but before the editor holds the focus (its code loads on first
 * use, and it mounts after the next paint). They are kept for the row being edited and handed to
 * its editor when it opens, so a quick typist loses nothing.
 */
let forPath: string | null = null;
let text = '';

/** Records one key for the row at path; false when the key is not one that types. */
export function typeAhead(path: string, key: string): boolean {
  if (forPath !== path) {
    forPath = path;
    text = '';
  }
  if (key === 'Backspace') {
    text = Array.from(text).slice(0, -1).join('');
    return true;
  }
  if (key === 'Enter') {
    text += '\n';
    return true;
  }
  if (Array.from(key).length !== 1) return false;
  text += key;
  return true;
}

/** Follows a row whose cell changed its id while keys were kept for it (a placeholder created). */
export function retargetTypedAhead(fromId: string, toId: string) {
  if (forPath !== null) forPath = forPath.split('/').map((s) => (s === fromId ? toId : s)).join('/');
}

/** The text typed ahead for the row at path, once; later calls return the empty text. */
export function takeTypedAhead(path: string): string {
  const out = forPath === path ? text : '';
  forPath = null;
  text = '';
  return out;
}

/**
 * What an open editor does when the cell's text changes elsewhere: an untouched editor takes the
 * new text; one with edits of its own keeps them and says so, rather than overwrite in silence.
 */
export function onOutsideChange(doc: string, openedWith: string, incoming: string): 'take' | 'conflict' | 'none' {
  if (incoming === openedWith) return 'none';
  return doc === openedWith ? 'take' : 'conflict';
}

/**
 * Tells a user leaving the editor from the focus loss of a moved element: a list that reorders
 * moves the row's element, which drops the focus though nobody left. Such a loss takes the focus
 * back; a press elsewhere, the focus going to another element or the window losing it ends the
 * edit.
 */
export function focusKeeper(dom: HTMLElement, refocus: () => void, leave: () => void) {
  let pressedOutside = false;
  const onDown = (e: Event) => {
    pressedOutside = !dom.contains(e.target as Node);
  };
  document.addEventListener('pointerdown', onDown, true);
  return {
    blur(e: FocusEvent) {
      if (e.relatedTarget === null && !pressedOutside && document.hasFocus()) {
        queueMicrotask(() => (dom.isConnected ? refocus() : leave()));
        return;
      }
      leave();
    },
    stop: () => document.removeEventListener('pointerdown', onDown, true),
  };
}
