// Records of the hosting commands, as the back end writes them.
import type { HostedRepository } from '../clone';
import type { Forge, HostingProduct } from '../gateways/types';

export type { HostedRepository };

export const FORGES: Forge[] = ['bitbucket', 'gitlab', 'github', 'azure'];
export const PRODUCTS: HostingProduct[] = ['jira', 'bitbucket', 'gitlab', 'github', 'azure'];

// How an account was connected; the settings file's "apiToken" travels as "token".
export type AccountMethod = 'token' | 'oauth';

export interface JiraAccount {
  site: string;
  email: string;
  displayName: string;
  method: AccountMethod;
}

export interface BitbucketAccount {
  email: string;
  displayName: string;
  method: AccountMethod;
}

// GitLab and GitHub accounts.
export interface NamedAccount {
  displayName: string;
  method: AccountMethod;
}

export interface AzureAccount {
  organization: string;
  displayName: string;
  method: AccountMethod;
}

export type BrowserSignIn = Record<HostingProduct, boolean>;

export interface HostingSettingsDto {
  jira: JiraAccount | null;
  bitbucket: BitbucketAccount | null;
  gitlab: NamedAccount | null;
  github: NamedAccount | null;
  azure: AzureAccount | null;
  linkIssues: boolean;
  oauth: BrowserSignIn;
}

export interface JiraSite {
  id: string;
  url: string;
  name: string;
}

export type JiraAuthorizationOutcome =
  | { kind: 'connected'; account: JiraAccount }
  | { kind: 'chooseSite'; sites: JiraSite[] };

export type AzureAuthorizationOutcome =
  | { kind: 'connected'; account: AzureAccount }
  | { kind: 'chooseOrganization'; organizations: string[] };

export interface DeviceCode {
  userCode: string;
  verificationUri: string;
  expiresIn: number;
}

export type PipelineState = 'pending' | 'inProgress' | 'successful' | 'failed' | 'stopped';

export interface Reviewer {
  name: string;
  approved: boolean;
}

export interface PullRequest {
  id: number;
  title: string;
  sourceBranch: string;
  destinationBranch: string;
  author: string;
  createdAt: number | null;
  url: string;
  reviewers: Reviewer[];
  build: PipelineState | null;
}

export interface CommitStatus {
  key: string;
  name: string;
  state: PipelineState;
  description: string | null;
  url: string | null;
  updatedAt: number | null;
}

export interface PipelineStep {
  name: string;
  state: PipelineState;
  durationSeconds: number | null;
}

export interface Pipeline {
  id: string;
  buildNumber: number;
  name: string | null;
  displayNumber: string | null;
  pullRequest: number | null;
  state: PipelineState;
  branch: string | null;
  createdAt: number | null;
  durationSeconds: number | null;
  url: string;
  steps: PipelineStep[];
}

export interface PullRequestBuilds {
  statuses: CommitStatus[];
  pipeline: Pipeline | null;
  overall: PipelineState | null;
}

export interface Member {
  id: string;
  name: string;
}

export interface NewPullRequestDto {
  title: string;
  description: string;
  sourceBranch: string;
  destinationBranch: string;
  reviewers: string[];
  closeSourceBranch: boolean;
  draft?: boolean;
}

export type JiraStatusCategory = 'toDo' | 'inProgress' | 'done';

export interface JiraIssue {
  key: string;
  summary: string;
  description: string;
  status: string;
  category: JiraStatusCategory;
  issueType: string;
  priority: string | null;
  assignee: string | null;
  parent: { key: string; summary: string } | null;
  url: string;
}
