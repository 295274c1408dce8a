"""The map modules registered with the framework. Each module of this package
is the registration of one detector's modules, put here by its build:
MAP_MODULES, the extension types it offers, or MAP_MODULE_NAMES, the
(extension module, type name) of those loaded only when first asked for,
and RELEASE, its release."""
