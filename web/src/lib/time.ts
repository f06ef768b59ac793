const pad = (n: number) => String(n).padStart(2, '0');

export function formatAge(diffMs: number): string {
  if (diffMs < 0) return '未来';
  if (diffMs < 60_000) return '刚刚';
  const minutes = Math.floor(diffMs / 60_000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  const weeks = Math.floor(days / 7);
  const months = Math.floor(days / 30);
  const years = Math.floor(days / 365);
  if (years > 0) return `${years}年前`;
  if (months > 0) return `${months}个月前`;
  if (weeks > 0) return `${weeks}周前`;
  if (days > 0) return `${days}天前`;
  if (hours > 0) {
    const rest = minutes - hours * 60;
    return rest > 0 ? `${hours}小时${rest}分钟前` : `${hours}小时前`;
  }
  return `${minutes}分钟前`;
}

export function formatShort(date: Date, now: Date): string {
  const time = `${pad(date.getHours())}:${pad(date.getMinutes())}`;
  const sameYear = date.getFullYear() === now.getFullYear();
  if (sameYear && date.getMonth() === now.getMonth() && date.getDate() === now.getDate()) return time;
  const day = `${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${time}`;
  return sameYear ? day : `${date.getFullYear()}-${day}`;
}

/** A stored timestamp as local short form plus its age; unparsable text is shown unchanged. */
export function formatTimestampWithAge(text: string, now: Date = new Date()): string {
  const ms = Date.parse(text);
  if (Number.isNaN(ms)) return text;
  const date = new Date(ms);
  return `${formatShort(date, now)} (${formatAge(now.getTime() - ms)})`;
}

/** Locale form of the info dialog; the raw text when it cannot be formatted. */
export function formatLocaleDateTime(text: string | null | undefined): string {
  if (!text) return '';
  const ms = Date.parse(text);
  if (Number.isNaN(ms)) return text;
  try {
    return new Date(ms).toLocaleString(undefined, {
      year: 'numeric',
      month: 'short',
      day: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
    });
  } catch {
    return text;
  }
}
