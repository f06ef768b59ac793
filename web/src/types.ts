export type TaskStatus = 'todo' | 'in_progress' | 'done' | 'cancelled' | 'hidden' | 'delay';

export interface TaskData {
  status: TaskStatus | string;
  priority?: string | null;
  due_date?: string | null;
}

export interface Properties {
  task?: TaskData | null;
  marked?: boolean | null;
  depends_on?: string[];
  custom?: Record<string, unknown>;
  [key: string]: unknown;
}

export type ContentKind = 'Markdown' | 'Text' | 'Image';
export type CellType = { Content: ContentKind } | 'Ref' | 'Embed' | 'Query';

export interface CellRecord {
  id: string;
  type: CellType;
  content: string;
  tags: string[];
  properties: Properties;
  ref_id?: string | null;
  parent_id?: string | null;
  previous_sibling_id?: string | null;
  creator?: string | null;
  created_at?: string | null;
  updated_at?: string | null;
}

export interface CellStats {
  cell_id: string;
  created_at: string | null;
  updated_at: string | null;
  subtree_updated_at: string | null;
  creator: string | null;
  tree_text_chars: number;
  children_count: number;
  todo_count: number;
  in_progress_count: number;
  done_count: number;
  cancelled_count: number;
  hidden_count: number;
  delay_count: number;
  self_has_task: boolean;
}

export interface BreadcrumbItem {
  id: string;
  content: string;
}

export interface SearchHit {
  id?: string;
  content?: string;
  cell_type?: string;
  breadcrumb?: BreadcrumbItem[] | null;
  updated_at?: string | null;
  task_status?: string | null;
  cell?: CellRecord;
}

export interface CellChangeEvent {
  type: string;
  cell_id: string;
  parent_id?: string | null;
  affected_ids?: string[];
  timestamp?: string;
}

export function isContentType(type: CellType): type is { Content: ContentKind } {
  return typeof type === 'object' && type !== null && 'Content' in type;
}

export function contentKind(type: CellType): ContentKind | undefined {
  return isContentType(type) ? type.Content : undefined;
}

export function cellTypeLabel(type: CellType): string {
  return isContentType(type) ? type.Content : String(type);
}

export function taskStatusOf(cell: CellRecord | undefined): string | undefined {
  return cell?.properties?.task?.status ?? undefined;
}

const CELL_ID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

/** A well-formed cell identifier: 36 hexadecimal digits and hyphens in groups of 8-4-4-4-12. */
export function isCellId(text: unknown): text is string {
  return typeof text === 'string' && CELL_ID.test(text);
}

/** First line of the content that is not blank, trimmed; "(empty)" when there is none. */
export function firstLine(content: string | undefined | null): string {
  for (const line of (content ?? '').split('\n')) {
    const t = line.trim();
    if (t) return t;
  }
  return '(empty)';
}
