"""Command line: `python -m polyvane demo [MESH]` (or `polyvane demo [MESH]`),
`python -m polyvane sample MESHES... --out DIR` and `python -m polyvane info`."""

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
    _add_sample_parser(commands)
    commands.add_parser(
        "info", help="print the versions, flavour, kernel device, compilers and build options",
        description="Prints what a bug report needs: polyvane's, Python's and torch's versions, "
        "the flavour of the installed modules and the device their kernels run on, the torch "
        "they were built against, the compilers, flags and build options.")
    return parser


def _fraction(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError(f"must be from 0 to 1, got {text}")
    return value


def _sigmas(text: str) -> tuple[float, ...]:
    try:
        values = tuple(float(part) for part in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a list of numbers: {text!r}") from None
    if not all(value > 0 for value in values):
        raise argparse.ArgumentTypeError(f"every sigma must be positive, got {text}")
    return values


def _workers(text: str) -> int:
    """0 (no cluster) or a count of worker processes."""
    return 0 if text.strip() == "0" else _count(4096)(text)


def _add_sample_parser(commands) -> None:
    sample = commands.add_parser(
        "sample", help="signed-distance and occupancy samples for every mesh of a dataset",
        description="Draws training samples for every mesh (Gaussian perturbations of surface "
        "points plus uniform points in the box), labels them with signed distance and occupancy, "
        "and writes one .npz per mesh under --out, mirroring the input tree, on a local Dask "
        "cluster that starts and stops by itself or on the cluster at --scheduler. A rerun skips "
        "the meshes already done with the same options; out/manifest.jsonl records every mesh. "
        "With --preview, draws a slice of one output file instead.")
    sample.add_argument("meshes", nargs="*", type=Path, metavar="MESHES",
                        help="mesh files, folders (searched recursively) or text files listing paths")
    sample.add_argument("--out", type=Path, metavar="DIR", help="folder for the samples and manifest")
    sample.add_argument("--points", type=_count(1 << 30), default=250_000, metavar="N",
                        help="samples per mesh (default: %(default)s)")
    sample.add_argument("--near-sigma", type=_sigmas, default=(0.005, 0.0005), metavar="S[,S...]",
                        help="scales of the perturbations of surface points, in the normalised "
                        "frame (default: 0.005,0.0005)")
    sample.add_argument("--uniform", type=_fraction, default=0.1, metavar="FRACTION",
                        help="share of samples uniform in the bounding box (default: %(default)s)")
    sample.add_argument("--padding", type=_fraction, default=0.05, metavar="FRACTION",
                        help="growth of the box on every side, as a fraction of its longest "
                        "side (default: %(default)s)")
    sample.add_argument("--normalise", choices=["unit-sphere", "unit-cube", "none"],
                        default="unit-sphere", help="frame of the samples (default: %(default)s)")
    sample.add_argument("--closest", action="store_true",
                        help="also store each sample's closest surface point and face")
    sample.add_argument("--seed", type=int, default=0, help="mixed with each file's content hash "
                        "(default: %(default)s)")
    engine = sample.add_mutually_exclusive_group()
    engine.add_argument("--workers", type=_workers, default=None, metavar="N",
                        help="worker processes of the local cluster (default: one per core, at "
                        "most one per mesh); 0 runs in this process without Dask")
    engine.add_argument("--scheduler", metavar="ADDRESS",
                        help="an existing Dask scheduler, e.g. tcp://10.0.0.5:8786 (its workers "
                        "must see the input and output paths)")
    sample.add_argument("--threads", type=_count(4096), default=None, metavar="N",
                        help="torch threads per worker (default: the cores shared among local "
                        "workers; 1 with --scheduler)")
    sample.add_argument("--quiet", action="store_true", help="no progress bar")
    sample.add_argument("--preview", type=Path, metavar="OUT.npz",
                        help="draw the samples of this output file instead")
    sample.add_argument("--image", type=Path, metavar="PNG",
                        help="where --preview writes its picture (default: beside it, .png)")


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
        return _sample(args) if args.command == "sample" else _demo(args)
    except KeyboardInterrupt:
        print(f"\npolyvane {args.command}: interrupted", file=sys.stderr)
        return 130


def _sample(args: argparse.Namespace) -> int:
    def fail(message: str, status: int = 1) -> int:
        print(f"polyvane sample: error: {message}", file=sys.stderr)
        return status

    if args.preview is not None:
        if args.meshes or args.out:
            return fail("--preview takes one output file and no MESHES or --out (see --help)", 2)
    elif not args.meshes or args.out is None:
        return fail("MESHES and --out DIR are required (see --help)", 2)
    from .sample import SampleError, sample_dataset
    from .sample.preview import write_preview

    try:
        if args.preview is not None:
            image = write_preview(args.preview, args.image or args.preview.with_suffix(".png"))
            print(f"preview in {image}")
            return 0
        summary = sample_dataset(
            args.meshes, args.out, workers=args.workers, scheduler=args.scheduler,
            threads=args.threads, quiet=args.quiet, points=args.points, near_sigma=args.near_sigma,
            uniform=args.uniform, padding=args.padding, normalise=args.normalise,
            closest=args.closest, seed=args.seed)
    except (SampleError, ValueError, OSError) as error:
        return fail(str(error))
    except ImportError as error:  # Dask, tqdm, trimesh or matplotlib, imported when first needed
        return fail(f"{error}; sampling needs polyvane installed with its sample extra: "
                    "pip install --no-build-isolation '.[sample]'")
    for row in summary.rows:
        if row["status"] != "ok":
            print(f"failed: {row['error']}", file=sys.stderr)
    print(f"polyvane sample: {summary.line()}; manifest in {args.out / 'manifest.jsonl'}")
    return 0 if summary.failed == 0 else 1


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
