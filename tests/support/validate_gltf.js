// Validates one glTF file with the Khronos validator installed by scripts/setup.
// Usage: node validate_gltf.js VALIDATOR_DIR FILE. Prints one line per message (severity, code,
// pointer, text), then "counts ERRORS WARNINGS INFOS HINTS", and exits with the number of errors
// (at most 100); 101 when it cannot validate.
'use strict';
const fs = require('fs');
const path = require('path');

let validator;
try {
  validator = require(path.join(process.argv[2], 'node_modules', 'gltf-validator'));
} catch (error) {
  console.log(`gltf-validator is not installed in ${process.argv[2]} (run scripts/setup): ${error.message}`);
  process.exit(101);
}
const file = process.argv[3];
const severities = ['error', 'warning', 'info', 'hint'];
validator
  .validateBytes(new Uint8Array(fs.readFileSync(file)), {uri: path.basename(file), maxIssues: 1000})
  .then((report) => {
    for (const m of report.issues.messages) {
      console.log(`${severities[m.severity] || m.severity} ${m.code} ${m.pointer || ''} ${m.message}`);
    }
    const issues = report.issues;
    console.log(`counts ${issues.numErrors} ${issues.numWarnings} ${issues.numInfos} ${issues.numHints}`);
    process.exit(Math.min(issues.numErrors, 100));
  })
  .catch((error) => {
    console.log(`validation failed: ${error}`);
    process.exit(101);
  });
