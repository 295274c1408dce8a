/*
 * Passes birth and death straight on to the derived hooks, letting their exceptions through to the
 * caller.
 */
#include "framework/library/ModuleBase.hh"

namespace NEBU {

ModuleBase::ModuleBase(const std::string& class_name) : _classname(class_name) {}

ModuleBase::~ModuleBase() {}

void ModuleBase::birth(const std::string& config_text) { _birth(config_text); }

void ModuleBase::death() { _death(); }

}  // namespace NEBU
