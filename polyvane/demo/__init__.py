"""`polyvane demo`: what the queries do for a mesh, in four pictures and a table of timings."""
