"""Command line: `python -m polyvane demo [MESH]` (or `polyvane demo [MESH]`), and
`python -m polyvane info`."""

import argparse
import sys
from pathlib import Path


class _OneLineParser(argparse.ArgumentParser):
    """Usage mistakes end in one line, like every other error of the command."""

    def error(self, message: str):
        self.exit(2, f"{self.prog}: error: {message} (see --help)\n")


def _count(limit: int):
    """A whole number from 1 to `limit`, for an option."""

    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
        if not 1 <= value <= limit:
            raise argparse.ArgumentTypeError(f"must be from 1 to {limit:,}, got {value:,}")
        return value

    return parse


def _parser() -> argparse.ArgumentParser:
    parser = _OneLineParser(prog="polyvane", description="Geometry queries on triangle meshes "
                            "held in PyTorch tensors.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND",
                                     parser_class=_OneLineParser)
    demo = commands.add_parser(
        "demo", help="render a mesh and map its distance field, timing the queries",
        description="Builds the BVH of a mesh, renders it with bvh_ray_intersect, maps the "
        "unsigned distance on a plane through it with bvh_udf, checks the BVH queries against "
        "brute force on a sample and prints a table of build time, rays per second and points "
        "per second. Without MESH it uses a torus knot it makes itself.")
    demo.add_argument("mesh", nargs="?", type=Path, metavar="MESH",
                      help="an OBJ, PLY, STL, GLB or other mesh file trimesh reads")
    demo.add_argument("--out", type=Path, default=Path("demo-output"), metavar="DIR",
                      help="folder for the pictures (default: %(default)s)")
    demo.add_argument("--resolution", type=_count(4096), default=640, metavar="PIXELS",
                      help="long side of the rendered picture; the distance plane is sampled "
                      "at a third of it (default: %(default)s)")
    demo.add_argument("--triangles", type=_count(20_000_000), default=300_000, metavar="N",
                      help="size of the generated torus knot, when no MESH is given "
                      "(default: %(default)s)")
    demo.add_argument("--up", choices=["auto", "x", "y", "z"], default="auto",
                      help="the mesh's up axis; auto takes z for STL files and the knot, y "
                      "otherwise (default: %(default)s)")
    demo.add_argument("--slice", choices=["x", "y", "z"], default=None, dest="slice_axis",
                      help="the axis the distance plane is perpendicular to (default: the mesh's "
                      "thinnest)")
    demo.add_argument("--leaf-size", type=_count(1 << 16), default=8, metavar="N",
                      help="max_leaf_size of build_bvh (default: %(default)s)")
    demo.add_argument("--samples", type=_count(1 << 20), default=None, metavar="N",
                      help="rays and points in the check against brute force (default: as many "
                      "as half a second of brute force allows, at most 4096)")
    demo.add_argument("--quiet", action="store_true", help="no progress lines")
    commands.add_parser(
        "info", help="print the versions, flavour, kernel device, compilers and build options",
        description="Prints what a bug report needs: polyvane's, Python's and torch's versions, "
        "the flavour of the installed modules and the device their kernels run on, the torch "
        "they were built against, the compilers, flags and build options.")
    return parser


def main(argv: list[str] | None = None) -> int:
    """Runs the command line `argv` (default: the process's) and returns its exit status."""
    try:
        args = _parser().parse_args(argv)
    except SystemExit as done:  # --help, or a usage error already reported
        return done.code
    if args.command == "info":
        from .info import info_lines

        print("\n".join(info_lines()))
        return 0
    try:
        return _demo(args)
    except KeyboardInterrupt:
        print("\npolyvane demo: interrupted", file=sys.stderr)
        return 130


def _demo(args: argparse.Namespace) -> int:
    from .demo.errors import DemoError

    try:
        from .demo.run import DemoOptions, run_demo
        from .demo.table import speedup_line, timing_table

        result = run_demo(DemoOptions(
            mesh=args.mesh, out=args.out, resolution=args.resolution, knot_triangles=args.triangles,
            max_leaf_size=args.leaf_size, up=args.up, slice_axis=args.slice_axis,
            samples=args.samples, quiet=args.quiet))
    except DemoError as error:
        print(f"polyvane demo: error: {error}", file=sys.stderr)
        return 1
    except ImportError as error:
        reason = str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__
        print(f"polyvane demo: error: {reason}; the demo needs polyvane built and installed with "
              "its demo extra: pip install --no-build-isolation '.[demo]'", file=sys.stderr)
        return 1

    print(f"{result.mesh_name}: {result.num_faces:,} triangles, {result.num_vertices:,} vertices, "
          f"queries on {result.device_name}")
    print(timing_table(result.timings, result.device))
    print(speedup_line(result.timings, result.device))
    print(result.agreement.summary())
    print(f"pictures in {result.seconds:.1f} s: " + ", ".join(str(p) for p in result.pictures))
    return 0 if result.agreement.passed else 1


if __name__ == "__main__":
    sys.exit(main())
