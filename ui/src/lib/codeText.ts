import { EditorState, RangeSetBuilder, type Extension } from '@codemirror/state';
import {
  Decoration,
  EditorView,
  GutterMarker,
  gutter,
  ViewPlugin,
  type DecorationSet,
  type ViewUpdate,
} from '@codemirror/view';

// A gutter mark that is one piece of text with an optional class. Marks that read the same are
// equal, so the gutter keeps their elements when it redraws.
export class TextMarker extends GutterMarker {
  constructor(
    readonly text: string,
    readonly className = '',
    readonly title = '',
  ) {
    super();
  }

  eq(other: GutterMarker): boolean {
    return (
      other instanceof TextMarker &&
      other.text === this.text &&
      other.className === this.className &&
      other.title === this.title
    );
  }

  toDOM(): Node {
    const element = document.createElement('span');
    if (this.className) element.className = this.className;
    if (this.title) element.title = this.title;
    // Repository text: set as text, never parsed.
    element.textContent = this.text;
    return element;
  }
}

// Line heights of the diff and blame views.
export const DIFF_LINE_HEIGHT = 22;
export const BLAME_LINE_HEIGHT = 20;

// The read-only code-text view of the diff and blame panels: a document to read, never to edit.
export function readOnlyView(
  parent: HTMLElement,
  text: string,
  lineHeight: number,
  extensions: Extension[],
): EditorView {
  return new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [EditorState.readOnly.of(true), EditorView.editable.of(false), themeFor(lineHeight), ...extensions],
    }),
  });
}

// One theme per line height for every view: each new theme adds its style rules to the
// document, which restyles the whole page.
const themes = new Map<number, Extension>();

function themeFor(lineHeight: number): Extension {
  let theme = themes.get(lineHeight);
  if (!theme) {
    theme = codeTheme(lineHeight);
    themes.set(lineHeight, theme);
  }
  return theme;
}

// The first code-text view adds the editor's style rules to the document, which restyles every
// element there: on a repository page, a frame of 100 ms and more. A view made and dropped
// before the interface is drawn puts the rules in place while the document is empty.
export function mountCodeStyles(lineHeights: readonly number[]): void {
  for (const lineHeight of lineHeights) {
    new EditorView({ state: EditorState.create({ extensions: [themeFor(lineHeight), gutter({})] }) }).destroy();
  }
}

const codeTheme = (lineHeight: number): Extension =>
  EditorView.theme({
    '&': { height: '100%', fontSize: 'var(--text-sm)', backgroundColor: 'transparent' },
    '&.cm-focused': { outline: 'none' },
    '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: `${lineHeight}px`, overflow: 'auto' },
    '.cm-content': { caretColor: 'transparent', padding: '0' },
    '.cm-line': { padding: '0 var(--space-3)' },
    '.cm-gutters': {
      backgroundColor: 'var(--color-panel)',
      color: 'var(--color-text-faint)',
      border: 'none',
    },
    '.cm-gutterElement': { lineHeight: `${lineHeight}px` },
    '.cm-cursor': { display: 'none' },
  });

// The index (from 0) of the document line a gutter block stands for.
export const lineIndex = (view: EditorView, from: number) => view.state.doc.lineAt(from).number - 1;

// Line decorations for the lines on screen only, so a long document costs what its viewport
// costs; computed again when the viewport moves or `changed` says the inputs did.
export function visibleLineDecorations(
  decorate: (view: EditorView, index: number) => Decoration | null,
  changed: (update: ViewUpdate) => boolean = () => false,
): Extension {
  const build = (view: EditorView): DecorationSet => {
    const builder = new RangeSetBuilder<Decoration>();
    for (const { from, to } of view.visibleRanges) {
      for (let position = from; position <= to; ) {
        const line = view.state.doc.lineAt(position);
        const decoration = decorate(view, line.number - 1);
        if (decoration) builder.add(line.from, line.from, decoration);
        position = line.to + 1;
      }
    }
    return builder.finish();
  };
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = build(view);
      }
      update(update: ViewUpdate) {
        if (update.viewportChanged || changed(update)) this.decorations = build(update.view);
      }
    },
    { decorations: (plugin) => plugin.decorations },
  );
}
