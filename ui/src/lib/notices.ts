// Open-source notices shown on the about page. Loaded on demand only: the texts are long.
import svelte from '../../node_modules/svelte/LICENSE.md?raw';
import codemirrorView from '../../node_modules/@codemirror/view/LICENSE?raw';
import codemirrorState from '../../node_modules/@codemirror/state/LICENSE?raw';
import crelt from '../../node_modules/crelt/LICENSE?raw';
import styleMod from '../../node_modules/style-mod/LICENSE?raw';
import keyname from '../../node_modules/w3c-keyname/LICENSE?raw';
import clusterBreak from '../../node_modules/@marijn/find-cluster-break/LICENSE?raw';
import inter from '../../node_modules/@fontsource-variable/inter/LICENSE?raw';
import jetbrainsMono from '../../node_modules/@fontsource-variable/jetbrains-mono/LICENSE?raw';

const embedded: [string, string][] = [
  ['Svelte', svelte],
  ['@codemirror/view', codemirrorView],
  ['@codemirror/state', codemirrorState],
  ['crelt', crelt],
  ['style-mod', styleMod],
  ['w3c-keyname', keyname],
  ['@marijn/find-cluster-break', clusterBreak],
  ['Police Inter', inter],
  ['Police JetBrains Mono', jetbrainsMono],
];

const native = [
  'libgit2 : GPL-2.0 avec exception de liaison',
  'nlohmann/json : MIT',
  'libcurl : licence curl (MIT/X)',
  'OpenSSL : Apache-2.0',
  'Brotli : MIT',
  'libsodium : ISC',
  'GTK 3 : LGPL-2.1 ou ultérieure',
  'WebKitGTK : LGPL-2.1 et BSD-2-Clause',
  'libsecret : LGPL-2.1 ou ultérieure',
  'libnotify : LGPL-2.1 ou ultérieure',
  'libvips : LGPL-2.1 ou ultérieure',
  'ImageMagick (Magick++) : licence ImageMagick',
  'libayatana-appindicator : LGPL-2.1 et LGPL-3.0',
  'Git et Git LFS (programmes appelés, non inclus) : GPL-2.0 et MIT',
];

const rule = '-'.repeat(72);

export const NOTICES = [
  'Tarnbeck inclut les logiciels libres suivants.',
  '',
  'Bibliothèques du programme :',
  ...native.map((line) => `  ${line}`),
  '',
  ...embedded.flatMap(([name, text]) => [rule, name, rule, text.trim(), '']),
].join('\n');
