import { linkify, cellLinkTarget } from '../lib/linkify';
import { isCellId } from '../types';

// Built from text nodes and anchors only: cell text never reaches the HTML parser.
export function LinkedTextView({ content }: { content: string }) {
  const lines = linkify(content);
  const onClick = (e: MouseEvent) => {
    const anchor = (e.target as Element | null)?.closest?.('a');
    if (!anchor || !(e.currentTarget as Element).contains(anchor)) return;
    e.preventDefault();
    e.stopPropagation();
    const href = anchor.getAttribute('href') ?? '';
    const target = cellLinkTarget(href);
    if (target !== null) {
      if (isCellId(target)) window.dispatchEvent(new CustomEvent('navigate-to-cell', { detail: { cellId: target } }));
      return;
    }
    window.open(href, '_blank', 'noopener,noreferrer');
  };
  return (
    <div class="cell-text linked-text" onClick={onClick}>
      {lines.map((segments, i) => (
        <p key={i}>
          {segments.length === 0 ? <br /> : null}
          {segments.map((s, j) =>
            s.kind === 'text' ? (
              s.text
            ) : s.cellLink ? (
              <a key={j} class="cell-link" href={s.href}>
                {s.text}
              </a>
            ) : (
              <a key={j} href={s.href} target="_blank" rel="noopener noreferrer">
                {s.text}
              </a>
            ),
          )}
        </p>
      ))}
    </div>
  );
}
