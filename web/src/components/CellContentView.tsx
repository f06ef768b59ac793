import type { CellType } from '../types';
import { contentKind } from '../types';
import { blobUrl } from '../api';
import { LinkedTextView } from './LinkedTextView';

export function CellContentView({ content, cellType }: { content: string; cellType: CellType }) {
  if (cellType === 'Query') {
    return content ? <div class="query-view">{content}</div> : <div class="cell-empty">Empty query</div>;
  }
  if (contentKind(cellType) === 'Image') {
    return content ? (
      <img class="cell-image" src={blobUrl(content)} alt="" />
    ) : (
      <div class="cell-empty">No image</div>
    );
  }
  if (cellType === 'Ref' || cellType === 'Embed') {
    return (
      <div class="ref-view">
        <span class="ref-label">{cellType === 'Ref' ? '↗ REF' : '⊞ EMBED'}</span>
        {content ? <span class="ref-content">{content}</span> : <span class="cell-empty">Empty reference</span>}
      </div>
    );
  }
  return content ? <LinkedTextView content={content} /> : <div class="cell-empty">Empty cell</div>;
}
