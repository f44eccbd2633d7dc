// Switches to a pull request's source branch, creating its tracking branch from the remote
// when needed, with one fetch when the remote does not show it yet.
export interface BranchRefs {
  local: { name: string; isCurrent: boolean }[];
  remotes: { remote: string; branches: { name: string }[] }[];
}

export interface CheckoutSteps {
  refs(): Promise<BranchRefs>;
  switchTo(name: string): Promise<void>;
  checkoutRemote(remoteBranch: string, remote: string): Promise<void>;
  fetch(): Promise<void>;
  fail(text: string): void;
}

export async function checkoutSource(branch: string, linkRemote: string, steps: CheckoutSteps): Promise<void> {
  const remote = linkRemote || 'origin';
  let refs = await steps.refs();
  const local = refs.local.find((candidate) => candidate.name === branch);
  if (local) {
    if (!local.isCurrent) await steps.switchTo(branch);
    return;
  }
  const wanted = `${remote}/${branch}`;
  const onRemote = (list: BranchRefs) =>
    list.remotes.some((entry) => entry.remote === remote && entry.branches.some((b) => b.name === wanted));
  if (!onRemote(refs)) {
    await steps.fetch();
    refs = await steps.refs();
  }
  if (onRemote(refs)) await steps.checkoutRemote(wanted, remote);
  else steps.fail(`La branche ${branch} est introuvable sur ${remote}, même après un fetch.`);
}
