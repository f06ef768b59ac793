// The editors and the code-editor library they carry, loaded when a cell is first edited.
export { CellTextEditor } from './CellTextEditor';
export { QueryEditor } from './QueryEditor';
