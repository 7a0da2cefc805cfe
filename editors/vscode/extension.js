// Starts ferite-lsp for the ferite files VS Code opens; the server speaks over standard input
// and output.
const vscode = require("vscode");
const { LanguageClient } = require("vscode-languageclient/node");

let client;

exports.activate = function () {
  const command = vscode.workspace.getConfiguration("ferite").get("server") || "ferite-lsp";
  client = new LanguageClient("ferite", "ferite-lsp", { command },
                              { documentSelector: [{ scheme: "file", language: "ferite" }] });
  return client.start();
};

exports.deactivate = function () {
  return client ? client.stop() : undefined;
};
