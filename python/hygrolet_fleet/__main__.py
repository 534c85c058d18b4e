import sys

from hygrolet_fleet.cli import main

sys.exit(main())
