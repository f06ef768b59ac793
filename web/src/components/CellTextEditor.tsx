import { useEffect, useRef, useState } from 'preact/hooks';
import { EditorState, Prec } from '@codemirror/state';
import { EditorView, keymap, placeholder, drawSelection } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { onOutsideChange } from '../lib/editSession';
import { editorSession } from '../lib/codeMirrorSession';
import type { EditorSessionProps } from '../lib/codeMirrorSession';

export type CaretTarget = 'end' | { x: number; y: number };

// Plain text in, plain text out: what the user types is what gets saved.
export function CellTextEditor({
  content,
  onSave,
  onCancel: _onCancel,
  onSplitCell,
  autoFocusPosition,
  typedAhead,
}: EditorSessionProps & {
  onSplitCell?: (before: string, after: string) => void;
  autoFocusPosition: CaretTarget;
}) {
  const host = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const openedWith = useRef(content);
  const [conflict, setConflict] = useState(false);
  const callbacks = useRef({ onSave, onSplitCell });
  callbacks.current = { onSave, onSplitCell };

  useEffect(() => {
    const session = editorSession((view) => callbacks.current.onSave(view.state.doc.toString(), openedWith.current));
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
                  if (!session.end()) return true;
                  const at = v.state.selection.main.from;
                  split(v.state.doc.sliceString(0, at), v.state.doc.sliceString(at));
                  return true;
                },
              },
              { key: 'Escape', run: (v) => (session.finish(v), true) },
            ]),
          ),
          history(),
          drawSelection(),
          keymap.of([...defaultKeymap, ...historyKeymap]),
          EditorView.lineWrapping,
          placeholder('Type something…'),
          session.extension,
          EditorView.theme({
            '&': { fontSize: '14px', width: '100%' },
            '&.cm-focused': { outline: 'none' },
            // The editor's own sheet sets a monospace font on its scroller; edit in the row's font.
            '.cm-scroller': { fontFamily: 'inherit', lineHeight: '1.5' },
            '.cm-content': { padding: '4px 0', fontFamily: 'inherit', caretColor: '#213547' },
            '.cm-line': { padding: '0' },
            '.cm-placeholder': { color: '#9ca3af' },
          }),
        ],
      }),
    });
    viewRef.current = view;
    // Focus at once: a key typed right after the click must reach the editor.
    const point = autoFocusPosition === 'end' ? null : autoFocusPosition;
    const pos = point ? view.posAtCoords(point) : null;
    session.open(view, pos ?? view.state.doc.length, typedAhead);
    return () => {
      session.close();
      viewRef.current = null;
      view.destroy();
    };
    // The editor is created once per editing session.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const view = viewRef.current;
    if (!view) return;
    const action = onOutsideChange(view.state.doc.toString(), openedWith.current, content);
    if (action === 'take') {
      openedWith.current = content;
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: content } });
    } else if (action === 'conflict') {
      setConflict(true);
    }
  }, [content]);

  return (
    <div class="cell-editor">
      <div ref={host} />
      {conflict && (
        <div class="edit-conflict" role="status">
          This cell was changed elsewhere while you edited it. Saving replaces that text with yours.
        </div>
      )}
    </div>
  );
}
