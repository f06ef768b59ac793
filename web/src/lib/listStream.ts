/**
 * Reads the items of a reply envelope's `data` list while the reply is still arriving, so a long
 * list can be shown from its first items on. Text is fed in pieces as it comes; each call returns
 * the items completed by that piece. `envelope` then gives the rest of the reply with an empty list,
 * for its success and error members.
 */
export class DataListReader {
  private depth = 0;
  private inString = false;
  private escaped = false;
  private key = '';
  private inList = false;
  private item: string | null = null;
  private rest = '';

  feed(text: string): unknown[] {
    const out: unknown[] = [];
    let from = 0; // start of the text not yet copied to the item or the rest
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (this.inString) {
        if (this.escaped) this.escaped = false;
        else if (c === '\\') this.escaped = true;
        else if (c === '"') this.inString = false;
        else if (this.depth === 1) this.key += c;
        continue;
      }
      if (c === '"') {
        this.inString = true;
        if (this.depth === 1) this.key = '';
      } else if (c === '{' || c === '[') {
        if (this.inList && this.depth === 2) {
          this.rest += text.slice(from, i);
          from = i;
          this.item = '';
        } else if (c === '[' && this.depth === 1 && this.key === 'data') {
          this.inList = true;
        }
        this.depth++;
      } else if (c === '}' || c === ']') {
        this.depth--;
        if (this.inList && this.depth === 2 && this.item !== null) {
          out.push(JSON.parse(this.item + text.slice(from, i + 1)));
          this.item = null;
          from = i + 1;
        } else if (this.inList && this.depth === 1) {
          this.inList = false;
        }
      } else if (this.inList && this.depth === 2 && this.item === null) {
        if (c === ',') {
          // Separators between items are dropped with the items.
          this.rest += text.slice(from, i);
          from = i + 1;
        } else if (c !== ' ' && c !== '\n' && c !== '\r' && c !== '\t') {
          throw new SyntaxError('the reply list holds something other than records');
        }
      }
    }
    if (this.item !== null) this.item += text.slice(from);
    else this.rest += text.slice(from);
    return out;
  }

  /** The reply without the list's items; throws when it is not complete JSON. */
  envelope(): unknown {
    return JSON.parse(this.rest);
  }
}
