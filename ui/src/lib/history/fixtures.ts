import type { RebaseCandidateDto } from '../gateways/types';

// A candidate whose id is made from the first letter of its subject.
export function candidate(subject: string, extra: Partial<RebaseCandidateDto> = {}): RebaseCandidateDto {
  const id = (subject.charCodeAt(0).toString(16) + '0'.repeat(40)).slice(0, 40);
  return { id, shortId: id.slice(0, 7), subject, body: '', author: 'Ann', timestamp: 0, pushed: false, isMerge: false, ...extra };
}
