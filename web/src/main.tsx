import { render } from 'preact';
import { StrictMode } from 'preact/compat';
import { CellStoreProvider } from './store/CellStoreProvider';
import { CellsPage } from './components/CellsPage';
import './styles.css';

export function WebClientRoot() {
  return (
    <CellStoreProvider>
      <CellsPage />
    </CellStoreProvider>
  );
}

render(
  <StrictMode>
    <WebClientRoot />
  </StrictMode>,
  document.getElementById('root')!,
);
