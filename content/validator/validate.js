#!/usr/bin/env node
// Runs the Khronos glTF validator over every .glb and .gltf file under a folder (the generated
// sample content) and fails on any error. Warnings are counted and listed by code.
//   node validate.js CONTENT_DIR
// Exit codes: 0 no errors, 1 errors (or no file found), 77 validator not installed outside CI
// (scripts/setup installs it with npm ci).
'use strict';
const fs = require('fs');
const path = require('path');

let validator;
try {
  validator = require('gltf-validator');
} catch (e) {
  console.log('gltf-validator is not installed: run scripts/setup (npm ci in content/validator)');
  process.exit(process.env.CI === 'true' ? 1 : 77);
}

function modelsUnder(dir, out = []) {
  for (const entry of fs.readdirSync(dir, {withFileTypes: true})) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) modelsUnder(file, out);
    else if (/\.(glb|gltf)$/i.test(entry.name)) out.push(file);
  }
  return out.sort();
}

async function main() {
  const root = process.argv[2];
  if (!root || !fs.existsSync(root)) {
    console.log('usage: node validate.js CONTENT_DIR');
    return 1;
  }
  const files = modelsUnder(root);
  let errors = 0, warnings = 0, failedFiles = 0;
  const warningCodes = {};
  for (const file of files) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
      uri: path.basename(file),
      maxIssues: 0,
      externalResourceFunction: (uri) => Promise.reject(new Error('external resource ' + uri)),
    });
    const issues = report.issues;
    errors += issues.numErrors;
    warnings += issues.numWarnings;
    if (issues.numErrors) failedFiles++;
    for (const m of issues.messages) {
      if (m.severity === 0) console.log(`${path.relative(root, file)}: ${m.code} ${m.pointer || ''}: ${m.message}`);
      if (m.severity === 1) warningCodes[m.code] = (warningCodes[m.code] || 0) + 1;
    }
  }
  const codes = Object.entries(warningCodes).map(([c, n]) => `${c} ${n}`).join(', ');
  console.log(`glTF validator: ${files.length} files, ${errors} errors in ${failedFiles} files, ` +
              `${warnings} warnings${codes ? ' (' + codes + ')' : ''}`);
  if (files.length === 0) {
    console.log('no glTF file found under ' + root);
    return 1;
  }
  return errors ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => {
  console.log(e && e.stack || String(e));
  process.exit(1);
});
