import { describe, expect, it } from 'vitest';
import { linkify, linkifyLine } from '../../src/lib/linkify';

const ID = '0b6b5c1e-8f7a-4c2d-9e3f-1a2b3c4d5e6f';
// Compact view: text as-is, links as [text->href] with a * for cell links.
const view = (line: string) =>
  linkifyLine(line)
    .map((s) => (s.kind === 'text' ? s.text : `[${s.text}->${s.href}${s.cellLink ? '*' : ''}]`))
    .join('');

describe('linkifyLine', () => {
  it.each([
    ['plain text stays text', 'no links # here **x**', 'no links # here **x**'],
    ['bare URL ends at white space', 'see https://a.b/c?d=1 now', 'see [https://a.b/c?d=1->https://a.b/c?d=1] now'],
    ['bare URL ends before a full-width comma', '看 https://x.cn/p，然后', '看 [https://x.cn/p->https://x.cn/p]，然后'],
    ['each full-width stop ends a URL', 'http://a.io。x http://b.io）y http://c.io」z', '[http://a.io->http://a.io]。x [http://b.io->http://b.io]）y [http://c.io->http://c.io]」z'],
    ['quotes and brackets end a URL', '("http://q.io/x") [http://r.io]', '("[http://q.io/x->http://q.io/x]") [[http://r.io->http://r.io]]'],
    ['markdown link takes its label', 'read [the docs](https://d.io/x) please', 'read [the docs->https://d.io/x] please'],
    ['markdown FTP link stays plain', 'get [file](ftp://f.io/a) and ftp://f.io/b', 'get [file](ftp://f.io/a) and ftp://f.io/b'],
    ['cell link, bare and in markdown', `go ulvane://cell/${ID} or [there](ulvane://cell/${ID})`, `go [ulvane://cell/${ID}->ulvane://cell/${ID}*] or [there->ulvane://cell/${ID}*]`],
    ['other ulvane URLs are not links', 'ulvane://page/x and [p](ulvane://page/y)', 'ulvane://page/x and [p](ulvane://page/y)'],
    ['scheme alone is not a link', 'http:// nothing', 'http:// nothing'],
    ['javascript scheme is never linked', '[x](javascript:alert(1)) javascript:alert(1)', '[x](javascript:alert(1)) javascript:alert(1)'],
  ])('%s', (_name, input, expected) => {
    expect(view(input)).toBe(expected);
  });

  it('keeps markup-like text as text segments (rendered as text nodes, never HTML)', () => {
    const segs = linkifyLine('<img src=x onerror=alert(1)> http://a.io/"><b>');
    expect(segs[0]).toEqual({ kind: 'text', text: '<img src=x onerror=alert(1)> ' });
    expect(segs[1]).toMatchObject({ kind: 'link', href: 'http://a.io/' });
  });
});

describe('linkify', () => {
  it('gives one entry per line, empty lines included', () => {
    expect(linkify('a\n\nb').map((l) => l.length)).toEqual([1, 0, 1]);
  });
});
