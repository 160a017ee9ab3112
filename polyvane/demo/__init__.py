"""`polyvane demo`: what the queries do for a mesh, in two pictures and a table of timings."""
