// The interface's copies of the name and address rules, so that a dialog can say what is wrong
// before anything is sent. The back end checks again, and alone refuses C1 control characters.
import { isAcceptedAddress } from '../clone';

const FORBIDDEN_IN_NAME = /[\u0000-\u0020\u007f~^:?*[\\]/u;

export function isValidRefName(name: string): boolean {
  if (name === '' || name === '@' || name === 'HEAD') return false;
  if (name.startsWith('-') || name.startsWith('/')) return false;
  if (name.endsWith('/') || name.endsWith('.')) return false;
  if (name.includes('..') || name.includes('@{') || FORBIDDEN_IN_NAME.test(name)) return false;
  return name.split('/').every((part) => part !== '' && !part.startsWith('.') && !part.endsWith('.lock'));
}

// The clone dialog's address rule: https, http, ssh, git, git+ssh, file, scp-like or a local path.
export const isValidRemoteUrl = (url: string): boolean => isAcceptedAddress(url);

const CONTROL = /[\u0000-\u001f\u007f]/u;

export function isValidLfsPattern(text: string): boolean {
  const pattern = text.trim();
  return pattern !== '' && !pattern.startsWith('-') && !pattern.startsWith('#') && !CONTROL.test(pattern);
}

export const NAME_WARNING =
  'Git n’accepte pas ce nom : évitez notamment les espaces et les caractères ~ ^ : ? * [ \\.';
export const URL_WARNING =
  'Cette adresse n’est pas acceptée : utilisez une adresse HTTPS, SSH ou un chemin local.';
export const PATTERN_WARNING = 'Ce motif n’est pas accepté : il ne peut pas commencer par - ou #.';
