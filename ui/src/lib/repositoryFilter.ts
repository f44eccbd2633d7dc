import type { RepositoryRecord } from './gateways/types';
import { normalizeLabel } from './palette';

// Repositories whose name or path holds the search text, in list order; accents, capitals and
// the form of a quote do not matter.
export function filterRepositories(repositories: RepositoryRecord[], search: string): RepositoryRecord[] {
  const text = normalizeLabel(search.trim());
  if (text === '') return repositories;
  return repositories.filter(
    (record) => normalizeLabel(record.name).includes(text) || normalizeLabel(record.path).includes(text),
  );
}
