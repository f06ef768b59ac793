import type { CellChangeEvent, CellRecord, CellStats, SearchHit } from './types';

export const API_BASE = '';

export class ApiError extends Error {
  status: number;
  serverError?: string;
  constructor(message: string, status: number, serverError?: string) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.serverError = serverError;
  }
}

interface Envelope<T> {
  success: boolean;
  data?: T;
  error?: string;
}

async function failure(response: Response): Promise<ApiError> {
  let serverError: string | undefined;
  try {
    const body = await response.json();
    if (body && typeof body.error === 'string') serverError = body.error;
  } catch {
    // Not JSON: fall back to the status line.
  }
  return new ApiError(serverError ?? `HTTP ${response.status}: ${response.statusText}`, response.status, serverError);
}

function checkEnvelope<T>(envelope: Envelope<T>, status: number): T {
  if (!envelope.success) throw new ApiError(envelope.error || 'Unknown API error', status, envelope.error);
  return envelope.data as T;
}

export async function apiRequest<T>(path: string, options: RequestInit = {}): Promise<T> {
  const headers = new Headers(options.headers);
  if (typeof options.body === 'string') headers.set('Content-Type', 'application/json');
  const response = await fetch(API_BASE + path, { ...options, headers });
  if (!response.ok) throw await failure(response);
  return checkEnvelope((await response.json()) as Envelope<T>, response.status);
}

export const apiGet = <T>(path: string) => apiRequest<T>(path, { method: 'GET' });
export const apiPost = <T>(path: string, body?: unknown) =>
  apiRequest<T>(path, body === undefined ? { method: 'POST' } : { method: 'POST', body: JSON.stringify(body) });
export const apiPut = <T>(path: string, body: unknown) =>
  apiRequest<T>(path, { method: 'PUT', body: JSON.stringify(body) });
export const apiPatch = <T>(path: string, body: unknown) =>
  apiRequest<T>(path, { method: 'PATCH', body: JSON.stringify(body) });
export const apiDelete = <T>(path: string) => apiRequest<T>(path, { method: 'DELETE' });

// Identifiers reach us from cell content and the clipboard, so they are encoded like any text.
const seg = (id: string) => encodeURIComponent(id);

export interface CreateCellRequest {
  content: string;
  parent_id?: string | null;
  previous_sibling_id?: string | null;
}

export const getCell = (id: string) => apiGet<CellRecord>(`/api/v1/cells/${seg(id)}?format=json`);
export const createCell = (req: CreateCellRequest) =>
  apiPost<CellRecord>('/api/v1/cells', {
    content: req.content,
    parent_id: req.parent_id ?? null,
    previous_sibling_id: req.previous_sibling_id ?? null,
  });
export const updateCellContent = (id: string, content: string) =>
  apiPut<CellRecord>(`/api/v1/cells/${seg(id)}`, { content });
export const deleteCell = (id: string) => apiDelete<unknown>(`/api/v1/cells/${seg(id)}`);
export const updateCellProperties = (id: string, req: { properties: unknown }) =>
  apiPatch<CellRecord>(`/api/v1/cells/${seg(id)}/properties`, req);
export const deleteCellWithSiblings = (id: string) =>
  apiDelete<{ affected_ids: string[] }>(`/api/v1/cells/${seg(id)}/with-siblings`);
export const deleteCellRecursive = (id: string) =>
  apiDelete<{ affected_ids: string[] }>(`/api/v1/cells/${seg(id)}/recursive`);

export function getCellTree(id: string, maxDepth?: number) {
  const q = new URLSearchParams({ format: 'json' });
  if (maxDepth !== undefined) q.set('max_depth', String(maxDepth));
  return apiGet<{ root_id: string; cells: CellRecord[]; count: number }>(
    `/api/v1/cells/${seg(id)}/tree?${q.toString()}`,
  );
}

export const getChildren = (id: string) =>
  apiGet<{ parent_id: string; children: string[]; count: number }>(`/api/v1/cells/${seg(id)}/children`);
export const getCellStats = (id: string) => apiGet<CellStats>(`/api/v1/cells/${seg(id)}/stats`);
export const moveCell = (id: string, parentId?: string | null, previousSiblingId?: string | null) =>
  apiPatch<{ moved_id: string; affected_ids: string[] } | null>(`/api/v1/cells/${seg(id)}/move`, {
    parent_id: parentId ?? null,
    previous_sibling_id: previousSiblingId ?? null,
  });
export const convertToEmbed = (id: string) => apiPost<unknown>(`/api/v1/cells/${seg(id)}/convert-to-embed`);
export const convertToReference = (id: string) =>
  apiPost<unknown>(`/api/v1/cells/${seg(id)}/convert-to-reference`);

export interface SearchOptions {
  search_type?: string;
  limit?: number;
  breadcrumb?: boolean;
}

export function searchQueryString(q: string, options: SearchOptions = {}): string {
  const params = new URLSearchParams({ q });
  if (options.search_type !== undefined) params.set('search_type', options.search_type);
  if (options.limit) params.set('limit', String(options.limit));
  if (options.breadcrumb !== undefined) params.set('breadcrumb', options.breadcrumb ? 'true' : 'false');
  return params.toString();
}

export const searchCells = (q: string, options: SearchOptions = {}) =>
  apiGet<{ query: string; results: SearchHit[]; count: number }>(`/api/v1/search?${searchQueryString(q, options)}`);
export const getAppData = (key: string) =>
  apiGet<{ key: string; value: unknown }>(`/api/v1/app-data/${encodeURIComponent(key)}`);
export const getRootCells = () => apiGet<CellRecord[]>('/api/v1/cells/roots?format=json');

/** Where the next page of top-level cells starts; null after the last page. */
export type RootPageCursor = { after: string } | { offset: number } | null;

export interface RootCellsPage {
  cells: CellRecord[];
  count: number;
  total: number;
  next: RootPageCursor;
}

/**
 * A page of the top-level cells in the order the page shows them: after the cell `after` (the
 * cursor the last page gave), else from position `offset`.
 */
export function getRootCellsPage(page: { limit: number; offset?: number; after?: string | null }) {
  const q = new URLSearchParams({ limit: String(page.limit) });
  if (page.offset) q.set('offset', String(page.offset));
  if (page.after) q.set('after', page.after);
  return apiGet<RootCellsPage>(`/api/v1/cells/roots/page?${q.toString()}`);
}

export const blobUrl = (id: string) => `${API_BASE}/api/v1/blobs/${seg(id)}`;

export interface EventSubscription {
  close(): void;
}

export function subscribeToEvents(
  onCellChange: (event: CellChangeEvent) => void,
  onError?: (event: Event) => void,
  onConnected?: () => void,
  onAppDataChange?: (key: string) => void,
): EventSubscription {
  const source = new EventSource(`${API_BASE}/api/v1/events`);
  source.addEventListener('connected', () => onConnected?.());
  source.addEventListener('cell_change', (e) => {
    const raw = (e as MessageEvent).data;
    let parsed: CellChangeEvent;
    try {
      parsed = JSON.parse(raw);
    } catch (err) {
      console.error('Failed to parse SSE event:', err, raw);
      return;
    }
    onCellChange(parsed);
  });
  source.addEventListener('app_data_change', (e) => {
    const raw = (e as MessageEvent).data;
    let parsed: { key: string };
    try {
      parsed = JSON.parse(raw);
    } catch (err) {
      console.error('Failed to parse app_data_change event:', err, raw);
      return;
    }
    onAppDataChange?.(parsed.key);
  });
  source.onerror = (e) => onError?.(e);
  return { close: () => source.close() };
}
