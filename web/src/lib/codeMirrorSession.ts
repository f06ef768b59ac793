import type { Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { focusKeeper } from './editSession';

/**
 * What both cell editors are given: the text they open with, where the finished text goes (with
 * the text the session opened with), how the user cancels, and the keys typed before the editor
 * was there.
 */
export type EditorSessionProps = {
  content: string;
  onSave: (text: string, openedWith: string) => void;
  onCancel: () => void;
  typedAhead?: () => string;
};

/**
 * The part of an edit session both cell editors share. The session ends once: by `finish`, which
 * saves through `save`, by another way the editor claims with `end`, or by `close`. The view keeps
 * the focus through a list that reorders (see focusKeeper) and finishes when the user leaves it;
 * it opens focused with the caret at `anchor` and the keys typed ahead inserted there. Put
 * `extension` in the view's extensions, call `open` once the view exists, and `close` when it is
 * destroyed.
 */
export function editorSession(save: (view: EditorView) => void) {
  let finished = false;
  let keeper: ReturnType<typeof focusKeeper> | null = null;
  /** True the first time only: whoever gets it ends the session. */
  const end = () => {
    if (finished) return false;
    finished = true;
    return true;
  };
  const finish = (view: EditorView) => {
    if (end()) save(view);
  };
  const extension: Extension = EditorView.domEventHandlers({
    blur: (e) => {
      keeper?.blur(e);
      return false;
    },
  });
  return {
    extension,
    end,
    finish,
    open(view: EditorView, anchor: number, typedAhead?: () => string) {
      keeper = focusKeeper(view.dom, () => view.focus(), () => finish(view));
      view.dispatch({ selection: { anchor } });
      view.focus();
      const ahead = typedAhead?.() ?? '';
      if (ahead) view.dispatch(view.state.replaceSelection(ahead));
    },
    close() {
      finished = true;
      keeper?.stop();
    },
  };
}
