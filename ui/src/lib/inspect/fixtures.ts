import type { BlameDto, CommitDetailsDto, CommitFileDto, FileDiffDto } from '../gateways/types';

// Small records for tests of the commit views.
export function makeFile(path: string, extra: Partial<CommitFileDto> = {}): CommitFileDto {
  return { path, oldPath: null, status: 'modified', additions: 1, deletions: 1, ...extra };
}

export function makeDetails(id: string, extra: Partial<CommitDetailsDto> = {}): CommitDetailsDto {
  const files = extra.files ?? [makeFile('src/a.ts'), makeFile('README.md')];
  return {
    id,
    shortId: id.slice(0, 7),
    parents: ['1234567'],
    author: { name: 'Élise Martin', email: 'elise@example.org' },
    authoredAt: 1_700_000_000,
    committer: { name: 'Élise Martin', email: 'elise@example.org' },
    committedAt: 1_700_000_000,
    subject: `Commit ${id.slice(0, 4)}`,
    body: '',
    totalFiles: files.length,
    ...extra,
    files,
  };
}

export const textDiff = (content: string): FileDiffDto => ({
  kind: 'text',
  hunks: [
    {
      header: '@@ -1 +1 @@',
      lines: [
        { kind: 'removed', oldLine: 1, newLine: null, content: 'ancien' },
        { kind: 'added', oldLine: null, newLine: 1, content },
      ],
    },
  ],
});

export const blameOf = (content: string): BlameDto => ({
  kind: 'lines',
  lines: [
    {
      commit: 'a'.repeat(40),
      shortId: 'aaaaaaa',
      author: 'Élise Martin',
      timestamp: 1_700_000_000,
      summary: 'Premier commit',
      content,
    },
  ],
});

export const commitId = (n: number) => n.toString(16).padStart(40, '0');
