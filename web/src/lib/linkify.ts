export const CELL_LINK_PREFIX = 'ulvane://cell/';

export type Segment =
  | { kind: 'text'; text: string }
  | { kind: 'link'; text: string; href: string; cellLink: boolean };

// Only web links and cell links become anchors: any other scheme stays text.
function linkable(url: string): boolean {
  return url.startsWith('http://') || url.startsWith('https://') || url.startsWith(CELL_LINK_PREFIX);
}

const MARKDOWN_LINK = /\[([^\]]*)\]\(((?:https?|ulvane):\/\/[^)]*)\)/g;
const BARE_URL = /(?:https?|ulvane):\/\/[^\s<>"')\]，。、；：！？）】」』]*/g;

function pushText(out: Segment[], text: string) {
  if (!text) return;
  const last = out[out.length - 1];
  if (last && last.kind === 'text') last.text += text;
  else out.push({ kind: 'text', text });
}

function linkifyBare(text: string, out: Segment[]) {
  let pos = 0;
  for (const m of text.matchAll(BARE_URL)) {
    const url = m[0];
    const at = m.index ?? 0;
    pushText(out, text.slice(pos, at));
    if (linkable(url) && url.length > url.indexOf('//') + 2) {
      out.push({ kind: 'link', text: url, href: url, cellLink: url.startsWith(CELL_LINK_PREFIX) });
    } else {
      pushText(out, url);
    }
    pos = at + url.length;
  }
  pushText(out, text.slice(pos));
}

/** One line of cell text as plain text and link segments; Markdown links first, then bare URLs. */
export function linkifyLine(line: string): Segment[] {
  const out: Segment[] = [];
  let pos = 0;
  for (const m of line.matchAll(MARKDOWN_LINK)) {
    const at = m.index ?? 0;
    linkifyBare(line.slice(pos, at), out);
    const [whole, label, url] = m;
    if (linkable(url)) out.push({ kind: 'link', text: label, href: url, cellLink: url.startsWith(CELL_LINK_PREFIX) });
    else pushText(out, whole);
    pos = at + whole.length;
  }
  linkifyBare(line.slice(pos), out);
  return out;
}

/** The content as lines of segments, one entry per "\n"-separated line. */
export function linkify(content: string): Segment[][] {
  return content.split('\n').map(linkifyLine);
}

/** The cell identifier of a cell link, or null when the href is no cell link. */
export function cellLinkTarget(href: string): string | null {
  return href.startsWith(CELL_LINK_PREFIX) ? href.slice(CELL_LINK_PREFIX.length) : null;
}
