// Placeholder translation unit for targets without sources of their own.
