import type { RepositoryRecord } from './gateways/types';

// Repositories whose name or path holds the search text, in list order.
export function filterRepositories(repositories: RepositoryRecord[], search: string): RepositoryRecord[] {
  const text = search.trim().toLocaleLowerCase();
  if (text === '') return repositories;
  return repositories.filter(
    (record) =>
      record.name.toLocaleLowerCase().includes(text) ||
      record.path.toLocaleLowerCase().includes(text),
  );
}
