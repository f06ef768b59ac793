import { useEffect, useRef } from 'preact/hooks';
import { basicSetup } from 'codemirror';
import { EditorState, Prec } from '@codemirror/state';
import { EditorView, keymap, placeholder } from '@codemirror/view';
import { sql, SQLite } from '@codemirror/lang-sql';
import { focusKeeper } from '../lib/editSession';

export function QueryEditor({
  content,
  onSave,
  onCancel,
  typedAhead,
}: {
  content: string;
  onSave: (text: string, openedWith: string) => void;
  onCancel: () => void;
  typedAhead?: () => string;
}) {
  const host = useRef<HTMLDivElement>(null);
  const callbacks = useRef({ onSave, onCancel });
  callbacks.current = { onSave, onCancel };

  useEffect(() => {
    let finished = false;
    const save = (v: EditorView) => {
      if (finished) return;
      finished = true;
      callbacks.current.onSave(v.state.doc.toString(), content);
    };
    let keeper: ReturnType<typeof focusKeeper> | null = null;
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
                  if (!finished) {
                    finished = true;
                    callbacks.current.onCancel();
                  }
                  return true;
                },
              },
              { key: 'Mod-Enter', run: (v) => (save(v), true) },
            ]),
          ),
          basicSetup,
          sql({ dialect: SQLite, upperCaseKeywords: false }),
          placeholder('Write SQL query...'),
          EditorView.domEventHandlers({
            blur: (e) => {
              keeper?.blur(e);
              return false;
            },
          }),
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
    keeper = focusKeeper(view.dom, () => view.focus(), () => save(view));
    view.dispatch({ selection: { anchor: view.state.doc.length } });
    view.focus();
    const ahead = typedAhead?.() ?? '';
    if (ahead) view.dispatch(view.state.replaceSelection(ahead));
    return () => {
      finished = true;
      keeper?.stop();
      view.destroy();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return <div class="query-editor" ref={host} />;
}
