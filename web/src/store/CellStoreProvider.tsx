import { createContext } from 'preact';
import type { ComponentChildren } from 'preact';
import { useContext, useReducer } from 'preact/hooks';
import { cellReducer, initialCellState } from './cellStore';
import type { CellAction, CellState } from './cellStore';

type Dispatch = (action: CellAction) => void;

const StateContext = createContext<CellState | null>(null);
const DispatchContext = createContext<Dispatch | null>(null);

export function CellStoreProvider({ children }: { children: ComponentChildren }) {
  const [state, dispatch] = useReducer(cellReducer, initialCellState);
  return (
    <DispatchContext.Provider value={dispatch}>
      <StateContext.Provider value={state}>{children}</StateContext.Provider>
    </DispatchContext.Provider>
  );
}

export function useCellStore(): { state: CellState; dispatch: Dispatch } {
  const state = useContext(StateContext);
  const dispatch = useContext(DispatchContext);
  if (state === null || dispatch === null) throw new Error('useCellStore must be used within a <CellStoreProvider>');
  return { state, dispatch };
}

export function useCellDispatch(): Dispatch {
  const dispatch = useContext(DispatchContext);
  if (dispatch === null) throw new Error('useCellDispatch must be used within a <CellStoreProvider>');
  return dispatch;
}
