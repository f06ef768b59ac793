/**
 * Runs asynchronous operations one after the other, each starting when the one before it has
 * settled, so each sees the state the previous one left. A failed operation does not stop the
 * ones behind it.
 */
export function serialQueue() {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(op: () => Promise<T>): Promise<T> => {
    const run = tail.then(op);
    tail = run.catch(() => undefined);
    return run;
  };
}
