// A repository path as the lists show it: forward slashes, and the user's own folder as "~".
const USER_FOLDER = /^(?:[A-Za-z]:\/Users\/|\/Users\/|\/home\/)[^/]+(?=\/|$)/;

export function displayPath(path: string): string {
  return path.replaceAll('\\', '/').replace(USER_FOLDER, '~');
}
