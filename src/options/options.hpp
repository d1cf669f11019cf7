/*
 * Member initialisers make a new Options usable as it stands: path ".", CommandList, no recursion,
 * and a const template built from kDefault.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "command/command.hpp"
#include "template/template.hpp"

namespace tarvex::options {

// The run options: one per process.
struct Options {
  std::vector<std::string> Paths{"."};
  command::Command Command = command::CommandList;
  bool Recursive = false;
  std::shared_ptr<const template_::Template> Template = template_::New(template_::kDefault);
};

std::shared_ptr<Options> New();

}  // namespace tarvex::options
