import type { Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { focusKeeper } from './editSession';

/**
 * The part of an edit session both cell editors share: the view keeps the focus through a list
 * that reorders (see focusKeeper) and leaves through `leave` otherwise; it opens focused with the
 * caret at `anchor` and the keys typed ahead inserted there. Put `extension` in the view's
 * extensions, call `open` once the view exists, and `close` when it is destroyed.
 */
export function editorSession(leave: (view: EditorView) => void) {
  let keeper: ReturnType<typeof focusKeeper> | null = null;
  const extension: Extension = EditorView.domEventHandlers({
    blur: (e) => {
      keeper?.blur(e);
      return false;
    },
  });
  return {
    extension,
    open(view: EditorView, anchor: number, typedAhead?: () => string) {
      keeper = focusKeeper(view.dom, () => view.focus(), () => leave(view));
      view.dispatch({ selection: { anchor } });
      view.focus();
      const ahead = typedAhead?.() ?? '';
      if (ahead) view.dispatch(view.state.replaceSelection(ahead));
    },
    close() {
      keeper?.stop();
    },
  };
}
