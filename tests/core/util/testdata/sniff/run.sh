#!/bin/sh
echo hallo
