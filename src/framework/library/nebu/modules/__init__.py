"""The map modules registered with the framework. Each module of this package
is the registration of one detector's modules, put here by its build:
MAP_MODULES, the extension types it offers, and RELEASE, its release."""
