// Rules of the customise dialog that need no component.
import type { IconChoiceDto } from './gateways/types';
import { BUILTIN_DRAWINGS, DEFAULT_DRAWING } from './repositoryIcons';

export type NameValidation = 'valid' | 'multiline' | 'tooLong';

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/u;

export function validateDisplayName(text: string): NameValidation {
  const trimmed = text.trim();
  if (CONTROL.test(trimmed)) return 'multiline';
  if ([...trimmed].length > 80) return 'tooLong';
  return 'valid';
}

export interface IconOption {
  choice: IconChoiceDto;
  label: string;
}

export function iconOptions(image: { file: string } | null): IconOption[] {
  const options: IconOption[] = [
    { choice: { kind: 'default' }, label: DEFAULT_DRAWING.label },
    ...BUILTIN_DRAWINGS.map((drawing) => ({
      choice: { kind: 'builtin', name: drawing.name } as IconChoiceDto,
      label: drawing.label,
    })),
  ];
  if (image) options.push({ choice: { kind: 'image', file: image.file }, label: 'Image importée' });
  return options;
}

const STEPS: Record<string, number> = {
  ArrowRight: 1,
  ArrowLeft: -1,
  ArrowDown: 10,
  ArrowUp: -10,
};

// The index a key moves the selection to, or null for keys the group leaves alone.
export function movedChoice(key: string, index: number, count: number): number | null {
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  const step = STEPS[key];
  if (step === undefined) return null;
  return Math.min(count - 1, Math.max(0, index + step));
}
