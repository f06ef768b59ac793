import { useEffect, useRef } from 'preact/hooks';
import { basicSetup } from 'codemirror';
import { EditorState, Prec } from '@codemirror/state';
import { EditorView, keymap, placeholder } from '@codemirror/view';
import { sql, SQLite } from '@codemirror/lang-sql';
import { editorSession } from '../lib/codeMirrorSession';
import type { EditorSessionProps } from '../lib/codeMirrorSession';

export function QueryEditor({
  content,
  onSave,
  onCancel,
  typedAhead,
}: EditorSessionProps) {
  const host = useRef<HTMLDivElement>(null);
  const callbacks = useRef({ onSave, onCancel });
  callbacks.current = { onSave, onCancel };

  useEffect(() => {
    const session = editorSession((v) => callbacks.current.onSave(v.state.doc.toString(), content));
    const view = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: content,
        extensions: [
          Prec.highest(
            keymap.of([
              {
                key: 'Escape',
                run: () => {
                  if (session.end()) callbacks.current.onCancel();
                  return true;
                },
              },
              { key: 'Mod-Enter', run: (v) => (session.finish(v), true) },
            ]),
          ),
          basicSetup,
          sql({ dialect: SQLite, upperCaseKeywords: false }),
          placeholder('Write SQL query...'),
          session.extension,
          EditorView.theme({
            '&': { fontSize: '14px', backgroundColor: 'transparent' },
            '&.cm-focused': { outline: 'none' },
            '.cm-content': {
              fontFamily: "ui-monospace, SFMono-Regular, 'SF Mono', Menlo, Consolas, monospace",
              padding: '4px 0',
            },
            '.cm-gutters': { display: 'none' },
            '.cm-scroller': { overflow: 'auto' },
          }),
        ],
      }),
    });
    session.open(view, view.state.doc.length, typedAhead);
    return () => {
      session.close();
      view.destroy();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return <div class="query-editor" ref={host} />;
}
