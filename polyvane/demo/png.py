"""Pictures as small PNG files."""

from pathlib import Path


def save_png(picture, path: Path) -> None:
    """Saves a PIL image with a palette of 256 colours, dithered: shading and colour maps
    keep their look at about two thirds of the bytes of full colour."""
    from PIL import Image

    picture = picture.convert("RGB")
    palette = picture.quantize(256, dither=Image.Dither.NONE)
    picture.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG).save(path, optimize=True)
