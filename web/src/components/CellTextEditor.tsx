import { useEffect, useRef } from 'preact/hooks';
import { EditorState, Prec } from '@codemirror/state';
import { EditorView, keymap, placeholder, drawSelection } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';

export type CaretTarget = 'end' | { x: number; y: number };

// Plain text in, plain text out: what the user types is what gets saved.
export function CellTextEditor({
  content,
  onSave,
  onCancel: _onCancel,
  onSplitCell,
  autoFocusPosition,
}: {
  content: string;
  onSave: (text: string) => void;
  onCancel: () => void;
  onSplitCell?: (before: string, after: string) => void;
  autoFocusPosition: CaretTarget;
}) {
  const host = useRef<HTMLDivElement>(null);
  const callbacks = useRef({ onSave, onSplitCell });
  callbacks.current = { onSave, onSplitCell };

  useEffect(() => {
    let finished = false;
    const finish = (view: EditorView) => {
      if (finished) return;
      finished = true;
      callbacks.current.onSave(view.state.doc.toString());
    };
    const view = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: content,
        extensions: [
          Prec.highest(
            keymap.of([
              {
                key: 'Shift-Enter',
                run: (v) => {
                  const split = callbacks.current.onSplitCell;
                  if (!split) return false;
                  if (finished) return true;
                  finished = true;
                  const at = v.state.selection.main.from;
                  split(v.state.doc.sliceString(0, at), v.state.doc.sliceString(at));
                  return true;
                },
              },
              { key: 'Escape', run: (v) => (finish(v), true) },
            ]),
          ),
          history(),
          drawSelection(),
          keymap.of([...defaultKeymap, ...historyKeymap]),
          EditorView.lineWrapping,
          placeholder('Type something…'),
          EditorView.domEventHandlers({
            blur: (_e, v) => {
              finish(v);
              return false;
            },
          }),
          EditorView.theme({
            '&': { fontSize: '14px', width: '100%' },
            '&.cm-focused': { outline: 'none' },
            '.cm-content': { padding: '4px 0', fontFamily: 'inherit', caretColor: '#213547' },
            '.cm-line': { padding: '0' },
            '.cm-placeholder': { color: '#9ca3af' },
          }),
        ],
      }),
    });
    let frame = 0;
    if (autoFocusPosition === 'end') {
      view.dispatch({ selection: { anchor: view.state.doc.length } });
      view.focus();
    } else {
      const point = autoFocusPosition;
      frame = requestAnimationFrame(() => {
        const pos = view.posAtCoords(point);
        view.dispatch({ selection: { anchor: pos ?? view.state.doc.length } });
        view.focus();
      });
    }
    return () => {
      cancelAnimationFrame(frame);
      finished = true;
      view.destroy();
    };
    // The editor is created once per editing session.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return <div class="cell-editor" ref={host} />;
}
